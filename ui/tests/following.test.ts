// The console follows changes made away from it: the line others change (another console, the
// phone remote, the phones), the catalog after a scan started anywhere, and the lyrics screen
// the setup wizard launched.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../src/bridge";
import { Console } from "../src/app/console/console";
import { setPreferenceStore } from "../src/services/prefs/storage";
import { type FakeBridge, emptyShow, installFakeBridge, memoryStorage, settle } from "./support/fakeBridge";

let fake: FakeBridge;
let consoles: Console[] = [];

function quietCore(f: FakeBridge): FakeBridge {
  return emptyShow(f)
    .on("get_lyrics_window_visible", false)
    .on("get_rotation_window_visible", false)
    .on("audio_set_auto_advance", null)
    .on("set_duplicate_policy", null)
    .on("set_active_gig", null)
    .on("get_persisted_pending_requests", [])
    .on("get_resumable_turn", null)
    .on("take_session_recovery_note", null)
    .on("get_song_count_cmd", 0)
    .on("search_songs_cmd", { songs: [], total_count: 0, has_more: false });
}

async function started(hooks = {}) {
  const c = new Console({ hooks: { wizardOrTour: () => undefined, ...hooks } });
  consoles.push(c);
  await c.start();
  return c;
}

const singer = (i: number) => ({ id: `s${i}`, name: `Singer ${i}`, is_paused: false });

beforeEach(() => {
  vi.useFakeTimers();
  fake = quietCore(installFakeBridge());
  setPreferenceStore(memoryStorage({ "orvella-setup-wizard-done": "1" }));
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});
afterEach(() => {
  consoles.forEach((c) => c.dispose());
  consoles = [];
  vi.useRealTimers();
  setTransport(null);
  setPreferenceStore(null);
});

describe("views that follow changes made elsewhere", () => {
  it("shows singers added from outside once the core says the line changed", async () => {
    const singers = [1, 2, 3, 4].map(singer);
    fake.on("get_singers", () => singers.slice());
    const c = await started();
    expect(c.store.singers.value).toHaveLength(4);
    // Another console adds 296 singers one by one; each add is announced.
    for (let i = 5; i <= 300; i++) {
      singers.push(singer(i));
      fake.fire("line-changed");
    }
    await vi.advanceTimersByTimeAsync(200);
    await settle(20);
    expect(c.store.singers.value).toHaveLength(300);
    expect(fake.names().filter((n) => n === "get_line_view")).toHaveLength(2);
  });

  it("reads the catalog again when a scan started elsewhere ends", async () => {
    const c = await started();
    await c.show.search.open();
    expect(c.show.search.countRead.value && c.show.search.songCount.value).toBe(0);
    const song = { id: 1, artist: "ABBA", title: "Waterloo", filepath: "/k/a.zip", version_group_id: 0 };
    fake.on("get_song_count_cmd", 21).on("search_songs_cmd", { songs: [song], total_count: 21, has_more: false });
    fake.fire("scan-progress", { phase: "importing", done: 3, total: 21 });
    await settle(20);
    expect(c.show.search.songCount.value).toBe(0);
    fake.fire("scan-progress", { phase: "done", done: 21, total: 21 });
    await settle(20);
    expect(c.show.search.songCount.value).toBe(21);
    expect(c.show.search.results.value.map((s) => s.title)).toEqual(["Waterloo"]);
  });

  it("marks the lyrics screen live in the header after the setup wizard launched it", async () => {
    fake.on("toggle_lyrics_window", true);
    const c = await started();
    expect(c.store.displayWindows.value.lyrics).toBe(false);
    await c.onboarding.launchLyrics();
    expect(c.onboarding.lyricsVisible.value).toBe(true);
    expect(c.store.displayWindows.value).toEqual({ lyrics: true, rotation: false });

    // A failed toggle leaves the header as it was.
    fake.fail("toggle_lyrics_window", "no display");
    await c.onboarding.launchLyrics();
    expect(c.store.displayWindows.value.lyrics).toBe(true);
  });
});
