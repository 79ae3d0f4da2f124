// The gigs tab and the DJ inbox dialog in the main window: the cloud's names and the phones'
// texts are written as text, and the panels read what the stores hold.
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../src/bridge";
import { Console } from "../../src/app/console/console";
import { MainWindow } from "../../src/app/console/MainWindow";
import { setPreferenceStore } from "../../src/app/prefs/storage";
import { type FakeBridge, emptyShow, installFakeBridge, memoryStorage, onboarded, settle } from "../support/fakeBridge";
import { mountRoot } from "../support/mountRoot";

const HOSTILE = '<img src=x onerror="window.pwned=1">';
let fake: FakeBridge;
let root: HTMLElement;

beforeEach(() => {
  fake = installFakeBridge();
  for (const m of ["error", "warn", "info"] as const) vi.spyOn(console, m).mockImplementation(() => undefined);
});
afterEach(() => {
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
    expect(root.querySelector('input[aria-label="Account token"]')!.getAttribute("type")).toBe("password");
  });

  it("writes the cloud's venue names and addresses as text, with the badges of the gig in use", async () => {
    const c = await mount({ "orvella-show-connection": "cloud" });
    c.store.gigs.value = [
      { id: "g1", venue_id: "v1", venue_name: HOSTILE, address: HOSTILE, schedule_type: "one_time", one_time_date: "2031-03-14", start_time: "20:00", end_time: "02:00", is_live: true },
    ];
    c.store.selectedGigId.value = "g1";
    await act(() => c.selectTab("gigs"));
    const row = root.querySelector(".gig-row")!;
    expect(row.querySelector("img")).toBeNull();
    expect(row.querySelector("strong")!.textContent).toBe(HOSTILE);
    expect(Array.from(row.querySelectorAll(".badge")).map((b) => b.textContent)).toEqual(["This show", "Live"]);
    expect(row.querySelector(".muted")!.textContent).toBe(`One night: Fri Mar 14, 2031 · 8:00 PM – 2:00 AM · ${HOSTILE}`);
    const del = Array.from(row.querySelectorAll("button")).find((b) => b.textContent === "Delete")!;
    expect(del.disabled).toBe(true);
    expect(del.title).toBe("This show is running on this gig. Switch to another gig first.");
    expect(text('[aria-label="This show"]')).toContain("One night: Fri Mar 14, 2031 · Offline — reconnecting");
    expect(text(".gigs-list")).toContain("To delete the gig this show is using, switch to another gig first.");
  });

  it("in lan mode says so and counts no gig as in use", async () => {
    const c = await mount({ "orvella-show-connection": "lan" });
    c.store.gigs.value = [{ id: "g1", venue_id: "v1", venue_name: "Joe's Bar", schedule_type: "weekly", days_of_week: [] }];
    c.store.selectedGigId.value = "g1";
    await act(() => c.selectTab("gigs"));
    expect(text('[aria-label="This show"]')).toBe(
      "This showLAN only — this networkSingers must be on this Wi-Fi and use the local QR code. Pick a gig below to go back online.",
    );
    expect(root.querySelector(".gig-row .badge")).toBeNull();
    expect(Array.from(root.querySelectorAll(".gig-row button")).map((b) => b.textContent)).toEqual(["Use for this show", "Delete"]);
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
