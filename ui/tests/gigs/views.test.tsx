// The gigs tab and the DJ inbox dialog in the main window: the cloud's names and the phones'
// texts are written as text, and the panels read what the stores hold.
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../src/bridge";
import { Console } from "../../src/app/console/console";
import { MainWindow } from "../../src/app/console/MainWindow";
import { setPreferenceStore } from "../../src/services/prefs/storage";
import { type FakeBridge, emptyShow, installFakeBridge, memoryStorage, onboarded, settle } from "../support/fakeBridge";
import { mountRoot } from "../support/mountRoot";
import { fakeFetch } from "../cloud/fakeFetch";

const HOSTILE = '<img src=x onerror="window.pwned=1">';
let fake: FakeBridge;
let root: HTMLElement;

beforeEach(() => {
  fake = installFakeBridge();
  for (const m of ["error", "warn", "info"] as const) vi.spyOn(console, m).mockImplementation(() => undefined);
});
afterEach(() => {
  vi.unstubAllGlobals();
  setTransport(null);
  setPreferenceStore(null);
  vi.restoreAllMocks();
});
mountRoot((el) => (root = el));

async function mount(prefs: Record<string, string> = {}) {
  setPreferenceStore(memoryStorage({ ...onboarded(), ...prefs }));
  emptyShow(fake)
    .on("get_persisted_pending_requests", [])
    .on("get_resumable_turn", null)
    .on("take_session_recovery_note", null)
    .on("get_song_count_cmd", 0)
    .on("get_cloud_account", null)
    .on("start_local_server", { addr: "10.0.0.2:8080", port: 8080 })
    .on("set_always_hidden_avatars", null)
    .on("toggle_requests_accepting", null)
    .on("disconnect_cloud_server", null)
    .on("set_active_gig", null);
  const c = new Console();
  await act(() => render(<MainWindow console={c} />, root));
  await act(() => settle(60));
  return c;
}

const text = (sel: string) => root.querySelector(sel)?.textContent ?? "";

describe("the gigs tab", () => {
  it("signed out: no gig picked, an empty list and the sign-in card", async () => {
    const c = await mount();
    await act(() => c.selectTab("gigs"));
    expect(text('[aria-label="This show"]')).toContain("No gig picked");
    expect(text('[aria-label="This show"]')).toContain("Start an instant gig or pick one below.");
    expect(text(".gigs-list")).toBe("No gigs yet. Use + New gig to set one up.");
    expect(text('[aria-label="Venues"]')).toContain("No venues yet. Add one to start scheduling gigs.");
    expect(root.querySelector<HTMLButtonElement>('[aria-label="Instant gig"] button')!.disabled).toBe(true);
    expect(root.querySelector('input[aria-label="Password"]')!.getAttribute("type")).toBe("password");
    expect(root.querySelector<HTMLButtonElement>('[aria-label="Cloud account"] button[type="submit"]')!.disabled).toBe(
      true,
    );
  });

  it("writes the cloud's venue names and addresses as text, with the badges of the gig in use", async () => {
    const c = await mount({ "orvella-show-connection": "cloud" });
    c.store.gigs.value = [
      {
        id: "g1",
        venue_id: "v1",
        venue_name: HOSTILE,
        address: HOSTILE,
        schedule_type: "one_time",
        one_time_date: "2031-03-14",
        start_time: "20:00",
        end_time: "02:00",
        is_live: true,
      },
    ];
    c.store.selectedGigId.value = "g1";
    await act(() => c.selectTab("gigs"));
    const row = root.querySelector(".gig-row")!;
    expect(row.querySelector("img")).toBeNull();
    expect(row.querySelector("strong")!.textContent).toBe(HOSTILE);
    expect(Array.from(row.querySelectorAll(".badge")).map((b) => b.textContent)).toEqual(["This show", "Live"]);
    expect(row.querySelector(".muted")!.textContent).toBe(
      `One night: Fri Mar 14, 2031 · 8:00 PM – 2:00 AM · ${HOSTILE}`,
    );
    const del = Array.from(row.querySelectorAll("button")).find((b) => b.textContent === "Delete")!;
    expect(del.disabled).toBe(true);
    expect(del.title).toBe("This show is running on this gig. Switch to another gig first.");
    expect(text('[aria-label="This show"]')).toContain("One night: Fri Mar 14, 2031 · Offline — reconnecting");
    expect(text(".gigs-list")).toContain("To delete the gig this show is using, switch to another gig first.");
  });

  it("in lan mode says so and counts no gig as in use", async () => {
    const c = await mount({ "orvella-show-connection": "lan" });
    c.store.gigs.value = [
      { id: "g1", venue_id: "v1", venue_name: "Joe's Bar", schedule_type: "weekly", days_of_week: [] },
    ];
    c.store.selectedGigId.value = "g1";
    await act(() => c.selectTab("gigs"));
    expect(text('[aria-label="This show"]')).toBe(
      "This showLAN only — this networkSingers must be on this Wi-Fi and use the local QR code. Pick a gig below to go back online.",
    );
    expect(root.querySelector(".gig-row .badge")).toBeNull();
    expect(Array.from(root.querySelectorAll(".gig-row button")).map((b) => b.textContent)).toEqual([
      "Use for this show",
      "Delete",
    ]);
  });
});

describe("the gigs tab's cloud account", () => {
  const type = (label: string, value: string) => {
    const input = root.querySelector<HTMLInputElement>(`[aria-label="Cloud account"] input[aria-label="${label}"]`)!;
    input.value = value;
    input.dispatchEvent(new Event("input", { bubbles: true }));
  };
  const card = () => root.querySelector('[aria-label="Cloud account"]')!;
  // Lets the sign-in and the link routine after it run until `done` holds.
  async function until(done: () => boolean) {
    for (let i = 0; i < 50 && !done(); i++) await act(() => settle(20));
    expect(done()).toBe(true);
  }

  async function signedOutTab() {
    const cloud = fakeFetch("https://cloud.test");
    vi.stubGlobal("fetch", cloud.fetch);
    let stored: { token: string; email: string } | null = null;
    const prefs = { "orvella-cloud-api-base": "https://cloud.test", "orvella-show-connection": "cloud" };
    const c = await mount(prefs);
    fake
      .on("get_cloud_account", () => stored)
      .on(
        "set_cloud_account",
        (a: Record<string, unknown>) =>
          void (stored = a.token ? { token: String(a.token), email: String(a.email) } : null),
      )
      .on("connect_cloud_server", null)
      .on("replace_local_blocked_song_ids", null)
      .on("get_gig_blocklist", [])
      .on("cache_gig_blocklist", null);
    for (const path of ["/api/gigs", "/api/venues", "/api/songs/sync"]) cloud.route(path, { body: [] });
    cloud.route("/api/host/hidden-avatars", { body: { accounts: [] } });
    await act(() => c.selectTab("gigs"));
    return { c, cloud };
  }

  it("signs in with e-mail and password, keeps the token in the core only, and signs out there and at the cloud", async () => {
    const { cloud } = await signedOutTab();
    cloud.route("POST /api/host/login", { body: { token: "tok-77", email: "kj@example.com" } });
    cloud.route("POST /api/host/logout", { status: 204 });
    await act(() => type("Email", " kj@example.com"));
    await act(() => type("Password", "hunter 2"));
    await act(() => card().querySelector<HTMLButtonElement>('button[type="submit"]')!.click());
    const signOutButton = () => Array.from(card().querySelectorAll("button")).find((b) => b.textContent === "Sign out");
    await until(() => fake.argsOf("toggle_requests_accepting").length >= 2 && signOutButton() !== undefined);
    expect(fake.argsOf("set_cloud_account")).toEqual([{ token: "tok-77", email: "kj@example.com" }]);
    expect(card().textContent).toContain("Signed in as kj@example.com.");
    expect(card().querySelector('input[type="password"]')).toBeNull();
    expect(new Set(cloud.seen.filter((r) => r.path === "/api/gigs").map((r) => r.headers.Authorization))).toEqual(
      new Set(["Bearer tok-77"]),
    );
    expect(fake.argsOf("connect_cloud_server").map((a) => a.token)).toEqual(["tok-77"]);
    // The password went to the cloud's sign-in and nowhere else; the token never to storage.
    expect(JSON.stringify(fake.calls)).not.toContain("hunter 2");
    expect(JSON.stringify(cloud.seen.filter((r) => r.path !== "/api/host/login"))).not.toContain("hunter 2");
    expect(JSON.stringify([Object.entries(localStorage), Object.entries(sessionStorage)])).not.toContain("tok-77");

    const before = fake.calls.length;
    const runs = fake.argsOf("toggle_requests_accepting").length;
    await act(() => signOutButton()!.click());
    await until(
      () => fake.argsOf("toggle_requests_accepting").length > runs && cloud.last().path === "/api/host/logout",
    );
    const after = fake.names().slice(before);
    expect(fake.argsOf("set_cloud_account").at(-1)).toEqual({ token: "", email: "" });
    // The relay link is closed once the core has forgotten the account.
    expect(after.indexOf("disconnect_cloud_server")).toBeGreaterThan(after.indexOf("set_cloud_account"));
    expect(cloud.last()).toMatchObject({
      method: "POST",
      path: "/api/host/logout",
      headers: { Authorization: "Bearer tok-77" },
    });
    expect(card().querySelector('input[aria-label="Email"]')).not.toBeNull();
  });

  it("writes the cloud's refusal as text and keeps nothing", async () => {
    const { cloud } = await signedOutTab();
    cloud.route("POST /api/host/login", { status: 401, body: { error: HOSTILE } });
    await act(() => type("Email", "kj@example.com"));
    await act(() => type("Password", "wrong"));
    await act(() => card().querySelector<HTMLButtonElement>('button[type="submit"]')!.click());
    await act(() => settle(40));
    const alert = card().querySelector('[role="alert"]')!;
    expect([alert.textContent, alert.querySelector("img")]).toEqual([HOSTILE, null]);
    expect(fake.argsOf("set_cloud_account")).toEqual([]);
  });
});

describe("the DJ inbox dialog", () => {
  it("opens from the header, writes the phone's name and text as text and marks it read", async () => {
    const c = await mount();
    await act(() => {
      fake.fire("singer-message-received", { message_id: "m1", singer_name: HOSTILE, text: HOSTILE, kind: "chat" });
    });
    const button = root.querySelector<HTMLButtonElement>('[aria-label="DJ Inbox (Messages, Buy Requests, Tips)"]')!;
    expect(button.querySelector(".count-badge")!.textContent).toBe("1");
    await act(() => button.click());
    const dialog = root.querySelector('[role="dialog"][aria-label="DJ Inbox"]')!;
    expect(dialog.querySelector("img")).toBeNull();
    expect(dialog.textContent).toContain("Select a singer on the left to read and reply.");
    await act(() => dialog.querySelector<HTMLButtonElement>(".dj-conversation")!.click());
    expect(dialog.querySelector(".dj-message p")!.textContent).toBe(HOSTILE);
    expect(c.store.unreadMessages.value).toBe(0);
    expect(dialog.querySelector<HTMLButtonElement>('button[type="submit"]')!.disabled).toBe(true);
  });
});
