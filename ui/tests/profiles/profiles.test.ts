// DJ profiles: create, delete, switch, capture and apply, the rig-bound keys, the host seated
// first, the cloud copies against a fake API, and the guards that keep stored profiles safe.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setPreferenceStore } from "../../src/services/prefs/storage";
import { profileCloud } from "../../src/profiles/cloud";
import {
  type ProfileCore,
  type ProfileEnv,
  createProfile,
  deleteProfile,
  resetQuestion,
  resetSeating,
  seatActiveAtStart,
  switchProfile,
} from "../../src/profiles/model";
import {
  type ProfilesState,
  SAVE_REFUSED_TEXT,
  UNREADABLE_SETTING,
  loadProfiles,
  profilesReadFailed,
  saveProfiles,
} from "../../src/profiles/profiles";
import { applySettings, captureSettings } from "../../src/profiles/settings";
import { memoryStorage } from "../support/fakeBridge";

let storage: ReturnType<typeof memoryStorage>;
let errors: unknown[][];

// A core holding app settings, sync tokens, the show configuration and a line, recording calls.
function fakeCore(initial: Record<string, string> = {}) {
  const settings = new Map(Object.entries(initial));
  const tokens = new Map<string, string>();
  const calls: string[] = [];
  let config: Record<string, unknown> = { kj_name: "", max_singers: 3 };
  let line = { slots: [] as unknown[], pause_queue: [] as unknown[] };
  const core: ProfileCore & { failRead: number; failWrite: boolean } = {
    failRead: 0,
    failWrite: false,
    async getAppSetting(key) {
      calls.push(`get ${key}`);
      if (core.failRead > 0) {
        core.failRead--;
        throw "database is locked";
      }
      return settings.get(key) ?? null;
    },
    async setAppSetting(key, value) {
      calls.push(`set ${key}`);
      if (core.failWrite) throw "disk full";
      settings.set(key, value);
    },
    async setReservedNames(names, active, linked) {
      calls.push(`reserve ${JSON.stringify({ names, active, linked })}`);
    },
    async setProfileSyncToken(name, token) {
      if (token) tokens.set(name.toLowerCase(), token);
      else tokens.delete(name.toLowerCase());
    },
    async getShowConfig() {
      return { ...config };
    },
    async setShowConfig(c) {
      calls.push(`config ${c.kj_name}`);
      config = { ...c };
    },
    async addSinger(name) {
      calls.push(`add ${name}`);
      line = { ...line, slots: [name, ...line.slots] };
      return `id-${name}`;
    },
    async moveSinger(id, to) {
      calls.push(`move ${id} ${to}`);
    },
    async resetSession() {
      calls.push("reset");
      line = { slots: [], pause_queue: [] };
    },
    async getLineView() {
      return line;
    },
  };
  return { core, settings, tokens, calls, config: () => config, setLine: (l: typeof line) => (line = l) };
}

const noSleep = async () => undefined;
const stored = (f: ReturnType<typeof fakeCore>): ProfilesState => JSON.parse(f.settings.get("dj_profiles")!);

function env(
  f: ReturnType<typeof fakeCore>,
  over: Partial<ProfileEnv> = {},
): ProfileEnv & { reloads: number; asked: string[] } {
  const e: ProfileEnv & { reloads: number; asked: string[] } = {
    core: f.core,
    cloud: { push: vi.fn(async () => true), pull: vi.fn(async () => null) },
    asked: [] as string[],
    confirm: (t: string): boolean => (e.asked.push(t), false),
    reloads: 0,
    reload: () => void e.reloads++,
    target: new EventTarget(),
    ...over,
  };
  return e;
}

beforeEach(() => {
  errors = [];
  vi.spyOn(console, "error").mockImplementation((...a: unknown[]) => void errors.push(a));
  storage = memoryStorage();
  setPreferenceStore(storage);
  profilesReadFailed.value = false;
  resetSeating();
});
afterEach(() => {
  setPreferenceStore(null);
  vi.useRealTimers();
});

describe("capture and apply", () => {
  it("rig-bound keys and secrets never move; missing keys go, except the rotation defaults", () => {
    for (const [k, v] of Object.entries({
      "orvella-keyboard-shortcuts": "{}",
      "lullmix-library-pane": "explorer",
      "orvella-backup-destination": "/mnt/usb",
      "orvella-audio-device": "USB",
      "orvella-tour-seen-inbox": "true",
      "orvella-cloud-token": "secret",
    }))
      storage.data.set(k, v);
    expect(captureSettings()).toEqual({ "orvella-keyboard-shortcuts": "{}", "lullmix-library-pane": "explorer" });

    applySettings({
      "app-theme": "neon",
      "orvella-backup-destination": "/elsewhere",
      "orvella-api-key": "k",
      "host-new-returning-ratio": "3",
    });
    expect(Object.fromEntries(storage.data)).toEqual({
      "orvella-backup-destination": "/mnt/usb",
      "orvella-audio-device": "USB",
      "orvella-tour-seen-inbox": "true",
      "orvella-cloud-token": "secret",
      "app-theme": "neon",
      "host-new-returning-rotation": "off",
      "host-new-returning-ratio": "3",
      "host-new-returning-direction": "new:returning",
    });
  });
});

describe("profile operations", () => {
  it("creating captures the outgoing DJ, makes the new one active with its host name, and ignores case twins", async () => {
    const f = fakeCore();
    storage.data.set("app-theme", "neon");
    const e = env(f);
    let state = await createProfile(e, { profiles: [], active: "" }, "  Ana ");
    expect(state.active).toBe("Ana");
    expect(f.config().kj_name).toBe("Ana");
    expect(stored(f).profiles[0]).toMatchObject({
      name: "Ana",
      settings: { "app-theme": "neon" },
      show_config: { kj_name: "Ana", max_singers: 3 },
    });

    storage.data.set("app-theme", "studio");
    state = await createProfile(e, state, "Ben");
    expect(e.cloud.push).toHaveBeenCalledWith(
      expect.objectContaining({ name: "Ana", settings: { "app-theme": "studio" } }),
    );
    const before = JSON.stringify(state);
    expect(JSON.stringify(await createProfile(e, state, "ANA"))).toBe(before);
    expect(JSON.stringify(await createProfile(e, state, "   "))).toBe(before);
    expect(f.calls.filter((c) => c.startsWith("reserve")).at(-1)).toBe(
      `reserve ${JSON.stringify({ names: ["Ana", "Ben"], active: "Ben", linked: {} })}`,
    );
  });

  it("deleting the active profile clears the host name and leaves none active", async () => {
    const f = fakeCore();
    const e = env(f);
    let state = await createProfile(e, { profiles: [], active: "" }, "Ana");
    state = await deleteProfile(e, state, "Ana");
    expect(state).toEqual({ profiles: [], active: "" });
    expect(f.config().kj_name).toBe("");
    expect(stored(f)).toEqual({ profiles: [], active: "" });
  });

  it("switching keeps the rig's keys, applies the incoming DJ's, saves, asks about a new show and reloads", async () => {
    const f = fakeCore();
    const e = env(f);
    const state: ProfilesState = {
      profiles: [
        { name: "Ana", settings: { "app-theme": "neon" }, show_config: { kj_name: "Ana", max_singers: 2 } },
        { name: "Ben", settings: { "app-theme": "studio", "lullmix-library-pane": "explorer" }, show_config: null },
      ],
      active: "Ana",
    };
    storage.data.set("app-theme", "arcade");
    storage.data.set("orvella-network-ip", "10.0.0.5");
    storage.data.set("orvella-selected-gig-id", "gig-1");
    storage.data.set("orvella-extra", "ana only");
    const next = await switchProfile(e, state, "Ben");
    expect(next.active).toBe("Ben");
    expect(next.profiles[0].settings).toEqual({ "app-theme": "arcade", "orvella-extra": "ana only" });
    expect(storage.data.get("app-theme")).toBe("studio");
    expect(storage.data.has("orvella-extra")).toBe(false);
    expect(storage.data.get("orvella-network-ip")).toBe("10.0.0.5");
    expect(storage.data.get("orvella-selected-gig-id")).toBe("gig-1");
    expect(f.config()).toEqual({ kj_name: "Ben", max_singers: 3 });
    expect(stored(f).active).toBe("Ben");
    expect(e.asked).toEqual(["Is Ben beginning a new show?"]);
    expect(f.calls.some((c) => c.startsWith("add"))).toBe(false);
    expect(e.reloads).toBe(1);
    // Switching to the active or an unknown profile does nothing.
    expect(await switchProfile(e, next, "Ben")).toBe(next);
    expect(await switchProfile(e, next, "Zed")).toBe(next);
    expect(e.reloads).toBe(1);
  });

  it("a new show resets the night when confirmed, and seats the DJ first either way", async () => {
    const state: ProfilesState = {
      profiles: [
        { name: "Ana", settings: {} },
        { name: "Ben", settings: {} },
      ],
      active: "Ana",
    };
    for (const answers of [
      [true, true],
      [true, false],
    ]) {
      const f = fakeCore();
      storage.data.set("host-hidden-photo-accounts", "[1]");
      const e: ReturnType<typeof env> = env(f, {
        confirm: (t: string): boolean => (e.asked.push(t), answers[e.asked.length - 1]),
      });
      await switchProfile(e, state, "Ben");
      expect(e.asked).toEqual(["Is Ben beginning a new show?", resetQuestion("Ben")]);
      const tail = f.calls.filter((c) => ["reset", "add", "move", "config"].some((p) => c.startsWith(p)));
      expect(tail).toEqual(
        answers[1]
          ? ["config Ben", "reset", "config Ben", "add Ben", "move id-Ben 0"]
          : ["config Ben", "add Ben", "move id-Ben 0"],
      );
      expect(storage.data.has("host-hidden-photo-accounts")).toBe(!answers[1]);
    }
  });

  it("the active DJ is seated at start only on an empty line, once", async () => {
    const f = fakeCore();
    const e = env(f);
    const state: ProfilesState = { profiles: [{ name: "Ana", settings: {} }], active: "Ana" };
    f.setLine({ slots: [], pause_queue: ["x"] });
    await seatActiveAtStart(e, state);
    resetSeating();
    f.setLine({ slots: [], pause_queue: [] });
    await seatActiveAtStart(e, state);
    await seatActiveAtStart(e, state);
    expect(f.calls.filter((c) => c.startsWith("add") || c.startsWith("move"))).toEqual(["add Ana", "move id-Ana 0"]);
  });
});

describe("cloud copies", () => {
  const linked = {
    name: "Ana",
    settings: { "app-theme": "neon" },
    show_config: { kj_name: "Ana" },
    linked_account: { singer_id: "s1" },
  };

  function fakeApi(answer: (req: { url: string; init: RequestInit }) => Response | Promise<Response>) {
    const requests: { url: string; init: RequestInit }[] = [];
    const fetch = vi.fn(async (url: string | URL | Request, init?: RequestInit) => {
      const req = { url: String(url), init: init ?? {} };
      requests.push(req);
      return answer(req);
    }) as unknown as typeof globalThis.fetch;
    return { fetch, requests };
  }
  const cloud = (api: ReturnType<typeof fakeApi>, token: string | null = "tok") =>
    profileCloud({ base: "https://cloud.test/", fetch: api.fetch, token: async () => token });

  it("pushes the settings as JSON text with the profile's bearer token", async () => {
    const api = fakeApi(() => new Response("{}", { status: 200 }));
    await cloud(api).push(linked);
    expect(api.requests).toHaveLength(1);
    const { url, init } = api.requests[0];
    expect(url).toBe("https://cloud.test/api/dj-link/profile");
    expect(init.method).toBe("PUT");
    expect(init.headers).toEqual({ "Content-Type": "application/json", Authorization: "Bearer tok" });
    expect(JSON.parse(JSON.parse(init.body as string).profile)).toEqual({
      settings: linked.settings,
      show_config: linked.show_config,
    });
    await cloud(fakeApi(() => new Response("", { status: 403 }))).push(linked);
    expect(errors.at(-1)).toEqual(['pushCloudProfile: 403 for "Ana"']);
  });

  it("pulls a usable copy and refuses anything else", async () => {
    const answer = (profile: unknown, status = 200) =>
      cloud(fakeApi(() => new Response(JSON.stringify({ profile }), { status }))).pull(linked);
    expect(await answer(JSON.stringify({ settings: { "app-theme": "studio", n: 3 } }))).toEqual({
      settings: { "app-theme": "studio" },
      show_config: null,
    });
    expect(await answer(JSON.stringify({ settings: [] }))).toBeNull();
    expect(await answer("not json")).toBeNull();
    expect(await answer({ settings: {} })).toBeNull();
    expect(await answer("{}", 500)).toBeNull();
    expect(errors.some((e) => e[0] === 'pullCloudProfile: 500 for "Ana"')).toBe(true);
  });

  it("unlinked or tokenless profiles never call, and a hung call is aborted after 5 s", async () => {
    const api = fakeApi(() => new Response("{}"));
    await cloud(api).push({ name: "Ben", settings: {} });
    await cloud(api, null).pull(linked);
    expect(api.requests).toEqual([]);

    vi.useFakeTimers();
    const hung = fakeApi(
      ({ init }) =>
        new Promise<Response>((_, reject) =>
          init.signal?.addEventListener("abort", () =>
            reject(new DOMException("The operation was aborted.", "AbortError")),
          ),
        ),
    );
    const pulled = cloud(hung).pull(linked);
    await vi.advanceTimersByTimeAsync(5000);
    expect(await pulled).toBeNull();
    expect(errors.at(-1)?.[0]).toBe("pullCloudProfile failed:");
  });

  it("with the cloud unreachable a switch completes with the local settings", async () => {
    const f = fakeCore();
    const down = profileCloud({
      fetch: (async () => Promise.reject(new TypeError("Failed to fetch"))) as typeof fetch,
      token: async () => "tok",
    });
    const e = env(f, { cloud: down });
    const state: ProfilesState = {
      profiles: [{ ...linked, name: "Ben", settings: { "app-theme": "studio" } }, { ...linked }],
      active: "Ana",
    };
    const next = await switchProfile(e, state, "Ben");
    expect(next.active).toBe("Ben");
    expect(storage.data.get("app-theme")).toBe("studio");
  });

  it("a pulled copy replaces the incoming settings but never brings rig or secret keys", async () => {
    const f = fakeCore();
    const pull = vi.fn(async () => ({
      settings: { "app-theme": "cloudy", "orvella-audio-device": "X", "orvella-sync-token": "t" },
      show_config: null,
    }));
    const e = env(f, { cloud: { push: vi.fn(async () => true), pull } });
    const next = await switchProfile(
      e,
      {
        profiles: [
          { name: "Ana", settings: {} },
          { name: "Ben", settings: { "app-theme": "old" }, show_config: { kj_name: "B", max_singers: 5 } },
        ],
        active: "Ana",
      },
      "Ben",
    );
    expect(next.profiles[1]).toMatchObject({
      settings: { "app-theme": "cloudy" },
      show_config: { kj_name: "B", max_singers: 5 },
    });
    expect(storage.data.get("app-theme")).toBe("cloudy");
    expect(storage.data.has("orvella-audio-device")).toBe(false);
  });
});

describe("keeping stored profiles safe", () => {
  const ana = JSON.stringify({ profiles: [{ name: "Ana", settings: {} }], active: "Ana" });

  it("retries a failed read at 2, 4 and 6 s; a later success loads everything", async () => {
    const f = fakeCore({ dj_profiles: ana });
    f.core.failRead = 2;
    const sleeps: number[] = [];
    const state = await loadProfiles(f.core, async (ms) => void sleeps.push(ms));
    expect(sleeps).toEqual([2000, 4000]);
    expect(state.profiles.map((p) => p.name)).toEqual(["Ana"]);
    expect(profilesReadFailed.value).toBe(false);
  });

  it("after reads that all failed, saves are refused until a re-read succeeds", async () => {
    const f = fakeCore({ dj_profiles: ana });
    f.core.failRead = 3;
    const state = await loadProfiles(f.core, noSleep);
    expect(state).toEqual({ profiles: [], active: "" });
    expect(profilesReadFailed.value).toBe(true);
    await expect(createProfile(env(f), state, "Ben")).rejects.toBe(SAVE_REFUSED_TEXT);
    await expect(saveProfiles(f.core, state, new EventTarget())).rejects.toBe(SAVE_REFUSED_TEXT);
    expect(f.settings.get("dj_profiles")).toBe(ana);

    const again = await loadProfiles(f.core, noSleep);
    expect(again.profiles.map((p) => p.name)).toEqual(["Ana"]);
    await createProfile(env(f), again, "Ben");
    expect(stored(f).profiles.map((p) => p.name)).toEqual(["Ana", "Ben"]);
  });

  it("unreadable text is copied aside before it can be overwritten", async () => {
    const f = fakeCore({ dj_profiles: "{broken" });
    const state = await loadProfiles(f.core, noSleep);
    expect(f.settings.get(UNREADABLE_SETTING)).toBe("{broken");
    expect(profilesReadFailed.value).toBe(false);
    await createProfile(env(f), state, "Ana");
    expect(f.calls.indexOf(`set ${UNREADABLE_SETTING}`)).toBeLessThan(f.calls.indexOf("set dj_profiles"));

    // When it cannot be kept aside, nothing is saved over it.
    const g = fakeCore({ dj_profiles: "{broken" });
    g.core.failWrite = true;
    await loadProfiles(g.core, noSleep);
    expect(profilesReadFailed.value).toBe(true);
    g.core.failWrite = false;
    await expect(saveProfiles(g.core, { profiles: [], active: "" }, new EventTarget())).rejects.toBe(SAVE_REFUSED_TEXT);
    expect(g.settings.get("dj_profiles")).toBe("{broken");
  });

  it("an empty value is no profiles and does not block saving", async () => {
    const f = fakeCore();
    expect(await loadProfiles(f.core, noSleep)).toEqual({ profiles: [], active: "" });
    expect(profilesReadFailed.value).toBe(false);
  });

  it("sync tokens live in the core, never in the stored JSON; old stores are moved over", async () => {
    const old = JSON.stringify({
      profiles: [{ name: "Ana", settings: {}, linked_account: { singer_id: "s1", email: "a@x", sync_token: "tok-a" } }],
      active: "Ana",
    });
    const f = fakeCore({ dj_profiles: old });
    const state = await loadProfiles(f.core, noSleep);
    expect(f.tokens.get("ana")).toBe("tok-a");
    expect(f.settings.get("dj_profiles")).not.toContain("tok-a");
    expect(state.profiles[0].linked_account).toEqual({ singer_id: "s1", email: "a@x" });
    expect(f.calls).toContain(`reserve ${JSON.stringify({ names: ["Ana"], active: "Ana", linked: { ana: "s1" } })}`);

    const withToken = {
      ...state,
      profiles: [{ ...state.profiles[0], linked_account: { singer_id: "s1", sync_token: "tok-new" } }],
    };
    await saveProfiles(f.core, withToken, new EventTarget());
    expect(f.tokens.get("ana")).toBe("tok-new");
    expect(f.settings.get("dj_profiles")).not.toContain("tok-new");
  });
});
