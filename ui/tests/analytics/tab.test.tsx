// The analytics tab in the main window: what it loads on opening, and the show name it scopes
// the clipboard report with.
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../src/bridge";
import { Console } from "../../src/app/console/console";
import { MainWindow } from "../../src/app/console/MainWindow";
import { setPreferenceStore } from "../../src/services/prefs/storage";
import { EMPTY_ANALYTICS } from "../../src/analytics/analytics";
import { type FakeBridge, emptyShow, installFakeBridge, memoryStorage, onboarded, settle } from "../support/fakeBridge";
import { mountRoot } from "../support/mountRoot";

let fake: FakeBridge;
let root: HTMLElement;
const copied: string[] = [];

beforeEach(() => {
  fake = installFakeBridge();
  copied.length = 0;
  Object.defineProperty(navigator, "clipboard", {
    configurable: true,
    value: { writeText: async (t: string) => void copied.push(t) },
  });
  for (const m of ["error", "warn", "info"] as const) vi.spyOn(console, m).mockImplementation(() => undefined);
});
afterEach(() => {
  setTransport(null);
  setPreferenceStore(null);
  vi.restoreAllMocks();
});
mountRoot((el) => (root = el));

async function openTab(gig: Record<string, unknown> | null) {
  setPreferenceStore(memoryStorage(onboarded()));
  emptyShow(fake)
    .on("get_persisted_pending_requests", [])
    .on("get_resumable_turn", null)
    .on("take_session_recovery_note", null)
    .on("get_song_count_cmd", 0)
    .on("get_cloud_account", null)
    .on("start_local_server", { addr: "10.0.0.2:8080", port: 8080 })
    .on("set_always_hidden_avatars", null)
    .on("get_show_analytics", { ...EMPTY_ANALYTICS, generated_at: "2026-12-15T22:00:00" })
    .on("get_history_detail", { date: null, performances: 0, singers: 0, songs: 0, all_nights: [], log: [] })
    .on("list_history_gigs_cmd", []);
  const c = new Console();
  await act(() => render(<MainWindow console={c} />, root));
  await act(() => settle(60));
  if (gig) {
    c.store.gigs.value = [gig as never];
    c.store.selectedGigId.value = String(gig.id);
  }
  await act(() => c.selectTab("analytics"));
  await act(() => settle(20));
  return c;
}

const scopedGigLine = async () => {
  const copy = [...root.querySelectorAll("button")].find((b) => b.textContent === "Copy Scoped CSV")!;
  await act(async () => copy.click());
  await expect.poll(() => copied.length).toBe(1);
  return copied[0]!.split("\n")[1];
};

describe("the analytics tab", () => {
  it("loads tonight, all time and the history gigs, and shows the empty history", async () => {
    await openTab(null);
    expect(fake.argsOf("get_history_detail")).toEqual([{ date: null }]);
    expect(fake.argsOf("list_history_gigs_cmd")).toHaveLength(1);
    expect(root.textContent).toContain(
      "No performance history yet — run a show, or import histories from other karaoke software.",
    );
    expect(await scopedGigLine()).toBe("report_scope,gig,No gig selected");
  });

  it("scopes the report with the selected gig's venue as the show name", async () => {
    await openTab({ id: "g1", venue_id: "v1", venue_name: "Joe's Bar" });
    expect(await scopedGigLine()).toBe("report_scope,gig,Joe's Bar");
  });
});
