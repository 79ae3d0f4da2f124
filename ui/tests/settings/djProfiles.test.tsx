// The DJ profiles card: adding a DJ with the stage name's history kept or archived, deleting,
// and linking a profile to a singer-app account through the real cloud client over a fake
// fetch (sign-in, link, the cloud copy pulled or pushed, the sync token kept by the core).
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setPreferenceStore } from "../../src/services/prefs/storage";
import { CloudClient } from "../../src/cloud/client";
import { profileCloud } from "../../src/profiles/cloud";
import { type ProfilesState, profilesReadFailed, saveProfiles } from "../../src/profiles/profiles";
import { DjProfilesCard } from "../../src/settings/DjProfilesCard";
import * as dj from "../../src/settings/djProfiles";
import { fakeFetch } from "../cloud/fakeFetch";
import { memoryStorage, settle } from "../support/fakeBridge";
import { mountRoot } from "../support/mountRoot";

let storage: ReturnType<typeof memoryStorage>;
beforeEach(() => {
  storage = memoryStorage();
  setPreferenceStore(storage);
  profilesReadFailed.value = false;
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});
afterEach(() => setPreferenceStore(null));

// A core with app settings, sync tokens, the show configuration and stage-name histories.
function fakeCore(histories: Record<string, number> = {}, initial?: ProfilesState) {
  const settings = new Map<string, string>(initial ? [["dj_profiles", JSON.stringify(initial)]] : []);
  const tokens = new Map<string, string>();
  const archived: string[] = [];
  let config: Record<string, unknown> = { kj_name: "", max_singers: 2, tip_venmo: "@rig" };
  const core: dj.DjProfilesCore & { failArchive: boolean } = {
    failArchive: false,
    getAppSetting: async (k) => settings.get(k) ?? null,
    setAppSetting: async (k, v) => void settings.set(k, v),
    setReservedNames: async () => undefined,
    setProfileSyncToken: async (n, t) => void (t ? tokens.set(n, t) : tokens.delete(n)),
    getShowConfig: async () => ({ ...config }),
    setShowConfig: async (c) => void (config = { ...c }),
    addSinger: async (n) => `id-${n}`,
    moveSinger: async () => undefined,
    resetSession: async () => undefined,
    getLineView: async () => ({ slots: [], pause_queue: [] }),
    stageNameHistoryCount: async (n) => histories[n] ?? 0,
    archiveStageNameHistory: async (n) => {
      if (core.failArchive) throw "database is locked";
      archived.push(n);
    },
  };
  const stored = (): ProfilesState => JSON.parse(settings.get("dj_profiles") ?? '{"profiles":[],"active":""}');
  return { core, tokens, archived, stored, config: () => config };
}

function rig(
  opts: { histories?: Record<string, number>; initial?: ProfilesState; answers?: boolean[]; signedIn?: boolean } = {},
) {
  const f = fakeFetch();
  const fc = fakeCore(opts.histories, opts.initial);
  const client = new CloudClient({
    base: () => f.base,
    token: () => (opts.signedIn === false ? "" : "acct"),
    fetch: f.fetch,
  });
  const answers = [...(opts.answers ?? [])];
  const asked: string[] = [];
  const alerts: string[] = [];
  let reloads = 0;
  let configReads = 0;
  const target = new EventTarget();
  const d = dj.createDjProfiles({
    core: fc.core,
    cloud: client,
    profileCloud: profileCloud({
      base: f.base,
      fetch: f.fetch as typeof fetch,
      token: async (n) => fc.tokens.get(n) ?? null,
    }),
    confirm: (t) => (asked.push(t), answers.shift() ?? false),
    alert: (t) => void alerts.push(t),
    reload: () => void reloads++,
    reloadShowConfig: () => void configReads++,
    today: () => "2026-12-16",
    target,
  });
  return { f, fc, d, target, asked, alerts, reloads: () => reloads, configReads: () => configReads };
}

const names = (s: ProfilesState) => s.profiles.map((p) => p.name);

it("follows a save made elsewhere, so its own next save keeps it", async () => {
  const initial: ProfilesState = {
    profiles: [{ name: "Nova" }, { name: "Rex" }] as ProfilesState["profiles"],
    active: "Nova",
  };
  const r = rig({ initial, answers: [true] });
  await r.d.load();
  const undo = r.d.follow();
  // The header switches the active DJ and saves.
  await saveProfiles(r.fc.core, { ...initial, active: "Rex" }, r.target);
  await vi.waitFor(() => expect(r.d.state.value.active).toBe("Rex"));
  await r.d.remove("Nova");
  expect(r.fc.stored()).toMatchObject({ active: "Rex", profiles: [{ name: "Rex" }] });
  undo();
});

describe("adding a DJ", () => {
  it.each([
    { what: "a name without history", history: 0, answers: [], created: true, archived: [], questions: 0 },
    { what: "history kept", history: 3, answers: [true], created: true, archived: [], questions: 1 },
    { what: "history archived", history: 1, answers: [false, true], created: true, archived: ["DJ Ann"], questions: 2 },
    {
      what: "both questions declined",
      history: 2,
      answers: [false, false],
      created: false,
      archived: [],
      questions: 2,
    },
  ])("$what", async ({ history, answers, created, archived, questions }) => {
    const r = rig({ histories: { "DJ Ann": history }, answers });
    r.d.name.value = "  DJ Ann ";
    await r.d.add();
    expect(r.asked).toHaveLength(questions);
    if (questions > 0) expect(r.asked[0]).toBe(dj.claimHistoryQuestion("DJ Ann", history));
    if (questions > 1) expect(r.asked[1]).toContain('moves under "DJ Ann (archived 2026-12-16)".');
    expect(r.fc.archived).toEqual(archived);
    expect(names(r.fc.stored())).toEqual(created ? ["DJ Ann"] : []);
    if (created) {
      expect(r.fc.stored().active).toBe("DJ Ann");
      expect(r.fc.config().kj_name).toBe("DJ Ann");
      expect(r.d.name.value).toBe("");
      expect(r.configReads()).toBe(1);
    }
  });

  it("counts one performance in the singular", () => {
    expect(dj.claimHistoryQuestion("X", 1)).toMatch(/^"X" already has 1 performance in this rig's history\.\n\n/);
  });

  it("refuses a name a profile holds in another case, and a name whose history cannot be archived", async () => {
    const r = rig({
      initial: { profiles: [{ name: "DJ Ann", settings: {} }], active: "" },
      histories: { Bo: 4 },
      answers: [false, true],
    });
    await r.d.load();
    r.d.name.value = "dj ann";
    await r.d.add();
    expect(r.alerts).toEqual(['"dj ann" is already claimed by a DJ on this rig.']);
    r.fc.core.failArchive = true;
    r.d.name.value = "Bo";
    await r.d.add();
    expect(r.alerts[1]).toBe(dj.ARCHIVE_FAILED);
    expect(names(r.fc.stored())).toEqual(["DJ Ann"]);
  });

  it("with an e-mail it is kept on the profile and the link form opens filled in; signed out, the form stays shut", async () => {
    const r = rig();
    r.d.name.value = "DJ Ann";
    r.d.email.value = " ann@example.com ";
    await r.d.add();
    expect(r.fc.stored().profiles[0].account_email).toBe("ann@example.com");
    expect(r.d.linkFor.value).toBe("DJ Ann");
    expect(r.d.linkEmail.value).toBe("ann@example.com");

    const out = rig({ signedIn: false });
    out.d.name.value = "DJ Bo";
    out.d.email.value = "bo@example.com";
    await out.d.add();
    expect(out.alerts).toEqual([dj.SIGN_IN_TO_LINK]);
    expect(out.d.linkFor.value).toBeNull();
  });
});

const ANN: ProfilesState = {
  profiles: [{ name: "DJ Ann", settings: { "app-theme": "neon" }, show_config: null }],
  active: "DJ Ann",
};

async function linkRig(answers: boolean[] = [], linkAnswer: Record<string, unknown> = {}) {
  const r = rig({ initial: ANN, answers });
  r.f.route("POST /api/singer/login", { body: { token: "singer-tok" } });
  r.f.route("POST /api/dj-link", {
    body: {
      singer_id: "s-1",
      display_name: "Ann",
      email: "",
      sync_token: "sync-1",
      has_cloud_profile: false,
      ...linkAnswer,
    },
  });
  r.f.route("PUT /api/dj-link/profile", { status: 204 });
  await r.d.load();
  r.d.openLink("DJ Ann");
  r.d.linkEmail.value = " ann@example.com ";
  r.d.linkPassword.value = "pw";
  return r;
}

describe("linking a profile", () => {
  it("signs in, links the stage name, keeps the token in the core and pushes this rig's settings", async () => {
    const r = await linkRig();
    storage.data.set("app-theme", "arcade");
    await r.d.submitLink();
    const [login, link, push] = r.f.seen;
    expect(login).toMatchObject({
      method: "POST",
      path: "/api/singer/login",
      body: { email: "ann@example.com", password: "pw" },
    });
    expect(login.headers.Authorization).toBeUndefined();
    expect(link).toMatchObject({
      path: "/api/dj-link",
      body: { singer_token: "singer-tok", stage_name: "DJ Ann" },
      headers: { Authorization: "Bearer acct" },
    });
    expect(push).toMatchObject({
      method: "PUT",
      path: "/api/dj-link/profile",
      headers: { Authorization: "Bearer sync-1" },
    });
    // The active DJ's current settings become the cloud copy.
    expect(JSON.parse((push.body as { profile: string }).profile).settings).toEqual({ "app-theme": "arcade" });
    const saved = r.fc.stored().profiles[0];
    expect(saved.linked_account).toEqual({ singer_id: "s-1", display_name: "Ann", email: "ann@example.com" });
    expect(saved.account_email).toBe("ann@example.com");
    expect(r.fc.tokens.get("DJ Ann")).toBe("sync-1");
    expect(r.d.linkFor.value).toBeNull();
    expect(r.reloads()).toBe(0);
  });

  it.each([
    ["a sign-in refused with 401", "POST /api/singer/login", 401, dj.WRONG_PASSWORD],
    ["a sign-in refused otherwise", "POST /api/singer/login", 500, dj.SIGN_IN_FAILED],
    ["a refused link", "POST /api/dj-link", 409, dj.LINK_FAILED],
    ["no network", "POST /api/singer/login", "down", dj.UNREACHABLE],
  ] as const)("%s shows its text in the form and links nothing", async (_what, route, status, shown) => {
    const r = await linkRig();
    r.f.route(route, status === "down" ? () => Promise.reject(new TypeError("Failed to fetch")) : { status });
    await r.d.submitLink();
    expect(r.d.linkError.value).toBe(shown);
    expect(r.d.linkFor.value).toBe("DJ Ann");
    expect(r.d.linking.value).toBe(false);
    expect(r.fc.stored().profiles[0].linked_account).toBeUndefined();
    expect(r.fc.tokens.size).toBe(0);
  });

  it("pulls the account's cloud settings onto the active profile, applies them and reloads", async () => {
    const r = await linkRig([true], { has_cloud_profile: true });
    storage.data.set("orvella-audio-device", "USB");
    const cloudCopy = {
      settings: { "app-theme": "lcars", "orvella-audio-device": "Other" },
      show_config: { tip_venmo: "@ann", max_singers: 4 },
    };
    r.f.route("GET /api/dj-link/profile", { body: { profile: JSON.stringify(cloudCopy) } });
    await r.d.submitLink();
    expect(r.asked).toEqual([dj.pullQuestion("Ann")]);
    expect(r.f.seen.find((s) => s.method === "GET")?.headers.Authorization).toBe("Bearer sync-1");
    expect(r.f.seen.some((s) => s.method === "PUT")).toBe(false);
    expect(r.fc.stored().profiles[0].settings).toEqual({ "app-theme": "lcars" });
    expect(storage.data.get("app-theme")).toBe("lcars");
    // The rig's own keys stay.
    expect(storage.data.get("orvella-audio-device")).toBe("USB");
    expect(r.fc.config()).toMatchObject({ tip_venmo: "@ann", kj_name: "DJ Ann" });
    expect(r.reloads()).toBe(1);
  });

  it("keeps the link when the cloud copy cannot be pulled, and says so", async () => {
    const r = await linkRig([true], { has_cloud_profile: true });
    r.f.route("GET /api/dj-link/profile", { status: 500 });
    await r.d.submitLink();
    expect(r.alerts).toEqual([dj.PULL_FAILED]);
    expect(r.fc.stored().profiles[0].linked_account?.singer_id).toBe("s-1");
    expect(r.reloads()).toBe(0);
  });

  it("keeps the link when this rig's settings cannot be made the cloud copy, and says so", async () => {
    const r = await linkRig();
    r.f.route("PUT /api/dj-link/profile", { status: 500 });
    await r.d.submitLink();
    expect(r.alerts).toEqual([dj.PUSH_FAILED]);
    expect(r.fc.stored().profiles[0].linked_account?.singer_id).toBe("s-1");
    expect(r.d.linkFor.value).toBeNull();
  });
});

const LINKED: ProfilesState = {
  profiles: [
    {
      name: "DJ Ann",
      settings: {},
      linked_account: { singer_id: "s-1", display_name: "Ann", email: "ann@example.com" },
    },
    { name: "DJ Bo", settings: {} },
  ],
  active: "DJ Bo",
};

describe("unlinking and deleting", () => {
  it("unlinking revokes the link in the cloud, and keeps it when the cloud cannot be reached", async () => {
    const r = rig({ initial: LINKED, answers: [true, true] });
    await r.d.load();
    r.fc.tokens.set("DJ Ann", "sync-1");
    r.f.route("DELETE /api/dj-link", { status: 503 });
    await r.d.unlink("DJ Ann");
    expect(r.asked[0]).toBe(dj.unlinkQuestion("DJ Ann", "Ann"));
    expect(r.alerts).toEqual([dj.REVOKE_FAILED]);
    expect(r.fc.stored().profiles[0].linked_account?.singer_id).toBe("s-1");

    r.f.route("DELETE /api/dj-link", { status: 204 });
    await r.d.unlink("DJ Ann");
    expect(r.f.last()).toMatchObject({
      method: "DELETE",
      body: { stage_name: "DJ Ann" },
      headers: { Authorization: "Bearer acct" },
    });
    expect(r.fc.stored().profiles[0].linked_account).toBeNull();
    expect(r.fc.tokens.has("DJ Ann")).toBe(false);
  });

  it("deleting asks first, revokes a linked profile's link even when that fails, and forgets its token", async () => {
    const r = rig({ initial: LINKED, answers: [false, true] });
    await r.d.load();
    r.fc.tokens.set("DJ Ann", "sync-1");
    await r.d.remove("DJ Ann");
    expect(r.asked[0]).toBe(
      'Delete DJ profile "DJ Ann"? Their saved settings are lost. This also unlinks their PWA account.',
    );
    expect(names(r.fc.stored())).toEqual(["DJ Ann", "DJ Bo"]);
    expect(r.f.seen).toEqual([]);

    await r.d.remove("DJ Ann");
    expect(r.f.seen.map((s) => `${s.method} ${s.path}`)).toEqual(["DELETE /api/dj-link"]);
    expect(names(r.fc.stored())).toEqual(["DJ Bo"]);
    expect(r.fc.tokens.size).toBe(0);
    expect(r.configReads()).toBe(1);
    // The cloud answered no route: the name is still linked there, and the host is told.
    expect(r.alerts).toEqual([dj.deletedButLinked("DJ Ann")]);
  });

  it("deleting the active DJ says so when the phones keep showing them as the host", async () => {
    const r = rig({ initial: LINKED, answers: [true] });
    await r.d.load();
    r.fc.core.setShowConfig = async () => {
      throw "database is locked";
    };
    await r.d.remove("DJ Bo");
    expect(names(r.fc.stored())).toEqual(["DJ Ann"]);
    expect(r.alerts).toEqual(['"DJ Bo" is deleted, but the phones still name them as the host: database is locked']);
  });
});

describe("the card", () => {
  let root: HTMLElement;
  mountRoot((el) => (root = el));

  it("lists the profiles with their tags and adds a DJ on Enter", async () => {
    const r = rig({ initial: LINKED });
    await r.d.load();
    await act(() => render(<DjProfilesCard d={r.d} />, root));
    const rows = [...root.querySelectorAll('ul[aria-label="DJ profiles"] li')];
    expect(rows.map((li) => li.textContent)).toEqual([
      "DJ Ann🔗 ann@example.comUnlinkDelete",
      "DJ BoactiveLink PWA accountDelete",
    ]);
    expect(rows[0].querySelector("small")!.title).toBe(
      '"DJ Ann" is exclusively linked to ann@example.com — only that account\'s phone can use the name',
    );
    const add = [...root.querySelectorAll("button")].find((b) => b.textContent === "Add DJ")!;
    expect(add.disabled).toBe(true);
    const input = root.querySelector<HTMLInputElement>('input[type="text"]')!;
    await act(async () => {
      input.value = "DJ Cy";
      input.dispatchEvent(new Event("input"));
      input.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter" }));
      await settle();
    });
    expect(names(r.fc.stored())).toEqual(["DJ Ann", "DJ Bo", "DJ Cy"]);
  });

  it("shows the empty text without profiles", async () => {
    const r = rig();
    await act(() => render(<DjProfilesCard d={r.d} />, root));
    expect(root.textContent).toContain(dj.NO_PROFILES);
  });
});
