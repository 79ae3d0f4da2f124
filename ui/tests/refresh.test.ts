// The refresh cycle: the 200 ms debounce and its 500 ms longest wait, one follow-up for requests during a refresh, the
// display order kept across refreshes, next up built from the line, and a failure that shows
// and does not stop the next refresh, and the turn on stage taken from the line wherever it was
// started or ended.
import { effect } from "@preact/signals";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../src/bridge";
import { core } from "../src/services/core";
import { setPreferenceStore } from "../src/services/prefs/storage";
import { createRefresher } from "../src/app/console/refresh";
import { createConsoleStore } from "../src/services/console/store";
import { type FakeBridge, emptyShow, installFakeBridge, memoryStorage, settle } from "./support/fakeBridge";

let fake: FakeBridge;
let reports: string[];
let storage: ReturnType<typeof memoryStorage>;

const slot = (id: string, name: string, request: string | null, title: string | null, label: string | null = null) => ({
  kind: "solo",
  request_id: request,
  singer_ids: [id],
  names: [name],
  band_name: null,
  song_title: title,
  song_artist: title ? "Band" : null,
  song_label: label,
  paused: false,
  flagged_no_show: false,
  is_current: false,
  waiting_on: [],
});

const emptyView = () => ({
  auto_remove_empty: false,
  slots: [],
  pause_queue: [],
  in_progress: null,
  show_applause: true,
  current_applause: 0,
  hidden_avatar_accounts: [],
});

function setup() {
  const store = createConsoleStore();
  const r = createRefresher({ store, core, report: (t) => reports.push(t) });
  return { store, r };
}

beforeEach(() => {
  vi.useFakeTimers();
  fake = emptyShow(installFakeBridge());
  reports = [];
  storage = memoryStorage();
  setPreferenceStore(storage);
});
afterEach(() => {
  vi.useRealTimers();
  setTransport(null);
  setPreferenceStore(null);
});

const refreshes = () => fake.names().filter((n) => n === "get_line_view").length;

describe("refresh", () => {
  it("asks for the line, the singers and the taken songs together, then next up", async () => {
    const { r } = setup();
    await r.refreshConsole();
    expect(fake.names()).toEqual(["get_line_view", "get_singers", "get_taken_songs", "get_next_up"]);
  });

  it("debounces requests to one refresh 200 ms after the last", async () => {
    const { r } = setup();
    r.requestRefresh();
    await vi.advanceTimersByTimeAsync(150);
    r.requestRefresh();
    await vi.advanceTimersByTimeAsync(150);
    r.requestRefresh();
    await vi.advanceTimersByTimeAsync(199);
    expect(refreshes()).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(refreshes()).toBe(1);
  });

  it("still refreshes while requests keep coming faster than the debounce", async () => {
    const { r } = setup();
    // A busy show: a change every 100 ms for two seconds.
    for (let t = 0; t < 2000; t += 100) {
      r.requestRefresh();
      await vi.advanceTimersByTimeAsync(100);
    }
    await settle();
    // At the latest 500 ms after the first request of each round: four in two seconds, the last
    // of them after the last request.
    expect(refreshes()).toBe(4);
    await vi.advanceTimersByTimeAsync(1000);
    expect(refreshes()).toBe(4);
    // Once quiet, a lone change waits the plain debounce again.
    r.requestRefresh();
    await vi.advanceTimersByTimeAsync(199);
    expect(refreshes()).toBe(4);
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(refreshes()).toBe(5);
  });

  it("runs exactly one more refresh for any number of requests that arrive while one runs", async () => {
    let release: () => void = () => undefined;
    const base = {
      auto_remove_empty: false,
      slots: [],
      pause_queue: [],
      in_progress: null,
      show_applause: true,
      current_applause: 0,
      hidden_avatar_accounts: [],
    };
    fake.on("get_line_view", () => new Promise((res) => (release = () => res(base))));
    const { r } = setup();
    const first = r.refreshConsole();
    await settle();
    r.requestRefresh();
    await vi.advanceTimersByTimeAsync(200);
    r.requestRefresh();
    await vi.advanceTimersByTimeAsync(200);
    void r.refreshConsole();
    expect(refreshes()).toBe(1);
    release();
    await settle(20);
    release();
    await first;
    await settle(20);
    expect(refreshes()).toBe(2);
  });

  it("leaves what is shown alone when a refresh brings back the same line, and takes any change", async () => {
    const singers = [{ id: "a", name: "Ann", is_paused: false }];
    fake.on("get_singers", () => structuredClone(singers)).on("get_taken_songs", () => ["abba - waterloo"]);
    fake.on("get_line_view", () => ({ ...emptyView(), slots: [slot("a", "Ann", "r1", "Waterloo")] }));
    const { store, r } = setup();
    await r.refreshConsole();
    const first = { view: store.lineView.value, singers: store.singers.value, taken: store.takenSongs.value };
    let writes = 0;
    const stops = [store.lineView, store.singers, store.takenSongs].map((s) => s.subscribe(() => writes++));
    writes = 0;
    await r.refreshConsole();
    expect(writes).toBe(0);
    expect(store.lineView.value).toBe(first.view);
    expect(store.singers.value).toBe(first.singers);
    expect(store.takenSongs.value).toBe(first.taken);

    // A value replaced on screen meanwhile (an answered toggle) is put back to the core's.
    store.lineView.value = { ...store.lineView.value!, show_applause: false };
    await r.refreshConsole();
    expect(store.lineView.value!.show_applause).toBe(true);

    singers.push({ id: "b", name: "Bob", is_paused: false });
    await r.refreshConsole();
    expect(store.singers.value.map((s) => s.name)).toEqual(["Ann", "Bob"]);
    expect(store.takenSongs.value).toBe(first.taken);
    stops.forEach((s) => s());
  });

  it("keeps the host's order of singers and appends newcomers in the core's order", async () => {
    storage.data.set("orvella-singer-order", JSON.stringify(["c", "gone", "a"]));
    fake.on("get_singers", [
      { id: "a", name: "Ann", is_paused: false },
      { id: "b", name: "Bob", is_paused: false },
      { id: "c", name: "Cy", is_paused: true },
      { id: "d", name: "Di", is_paused: false },
    ]);
    const { store, r } = setup();
    await r.refreshConsole();
    expect(store.singers.value.map((s) => s.name)).toEqual(["Cy", "Ann", "Bob", "Di"]);
    expect(JSON.parse(storage.data.get("orvella-singer-order")!)).toEqual(["c", "a", "b", "d"]);
    expect(store.singerCount.value).toBe(4);

    fake.on("get_singers", [
      { id: "e", name: "Ed", is_paused: false },
      { id: "a", name: "Ann", is_paused: false },
      { id: "d", name: "Di", is_paused: false },
    ]);
    await r.refreshConsole();
    expect(store.singers.value.map((s) => s.id)).toEqual(["a", "d", "e"]);
  });

  it.each([
    ["not json", "[oops"],
    ["not a list of ids", '{"a":1}'],
    ["a list with numbers", "[1,2]"],
  ])("ignores a stored order that is %s", async (_what, stored) => {
    storage.data.set("orvella-singer-order", stored);
    fake.on("get_singers", [
      { id: "b", name: "Bob", is_paused: false },
      { id: "a", name: "Ann", is_paused: false },
    ]);
    const { store, r } = setup();
    await r.refreshConsole();
    expect(store.singers.value.map((s) => s.id)).toEqual(["b", "a"]);
  });

  it("builds next up from the line's slot of its request, title first, else the label", async () => {
    const view = (slots: unknown[]) => ({
      auto_remove_empty: false,
      slots,
      pause_queue: [],
      in_progress: null,
      show_applause: true,
      current_applause: 0,
      hidden_avatar_accounts: [],
    });
    fake.on("get_line_view", view([slot("a", "Ann", "r1", null, "Hello (karaoke)"), slot("b", "Bob", "r2", "Song 2")]));
    fake.on("get_next_up", { request_id: "r2", singer_ids: ["b"], stage_names: ["Bob"], is_group: false });
    const { store, r } = setup();
    await r.refreshConsole();
    expect(store.nextUp.value).toEqual({ singerNames: ["Bob"], songTitle: "Song 2", songArtist: "Band" });

    fake.on("get_next_up", { request_id: "r1", singer_ids: ["a"], stage_names: ["Ann"], is_group: false });
    await r.refreshConsole();
    expect(store.nextUp.value).toEqual({ singerNames: ["Ann"], songTitle: "Hello (karaoke)", songArtist: null });

    fake.fail("get_next_up", "Command get_next_up not found");
    await r.refreshConsole();
    expect(store.nextUp.value).toBeNull();
  });

  it("follows the turn on stage started, skipped and ended outside this console, with next up", async () => {
    const ann = { singer_names: ["Ann"], song_title: "Waterloo", song_artist: "ABBA", is_group: false, has_file: true };
    const bob = { singer_names: ["Bob"], song_title: "Queued song", song_artist: "", is_group: false, has_file: false };
    let inProgress: typeof ann | null = null;
    let nextName = "Ann";
    fake.on("get_line_view", () => ({ ...emptyView(), in_progress: structuredClone(inProgress) }));
    fake.on("get_next_up", () => ({ request_id: "r", singer_ids: ["x"], stage_names: [nextName], is_group: false }));
    const { store, r } = setup();
    // What the player's header says, at every change.
    const headers: string[] = [];
    const stop = effect(() => {
      const turn = store.startedTurn.value;
      const next = store.nextUp.value;
      const text = turn ? turn.song_title : next ? `Up next: ${next.singerNames[0]}` : "No song loaded";
      if (headers[headers.length - 1] !== text) headers.push(text);
    });
    const turns: unknown[] = [];
    const stopTurns = store.startedTurn.subscribe((t) => turns.push(t));
    await r.refreshConsole();
    for (const [turn, next] of [
      [ann, "Ann"],
      [ann, "Ann"],
      // The core's next up names the singer on stage until the turn is over.
      [bob, "Bob"],
      [null, "Cy"],
    ] as const) {
      inProgress = turn;
      nextName = next;
      await r.refreshConsole();
      expect(store.startedTurn.value).toEqual(turn);
      expect(store.isLive.value).toBe(turn !== null);
    }
    // The header never names as next the singer who is on stage or just left it, and Ann's
    // turn read twice is one change of the turn.
    expect(headers).toEqual(["No song loaded", "Up next: Ann", "Waterloo", "Queued song", "Up next: Cy"]);
    expect(turns).toEqual([null, ann, bob, null]);
    stop();
    stopTurns();
  });

  it("keeps a turn the console started or ended while the line was on its way", async () => {
    const ann = { singer_names: ["Ann"], song_title: "Waterloo", song_artist: "ABBA", is_group: false, has_file: true };
    let release: () => void = () => undefined;
    let inProgress: unknown = null;
    fake.on("get_line_view", () => {
      const answer = { ...emptyView(), in_progress: structuredClone(inProgress) };
      return new Promise((res) => (release = () => res(answer)));
    });
    const { store, r } = setup();
    // A refresh asks before the console starts Ann's turn; its answer arrives after.
    const stale = r.refreshConsole();
    await settle();
    store.startedTurn.value = ann;
    inProgress = ann;
    release();
    await stale;
    expect(store.startedTurn.value).toEqual(ann);
    // Ending it works the same way round.
    const late = r.refreshConsole();
    await settle();
    store.startedTurn.value = null;
    inProgress = null;
    release();
    await late;
    expect(store.startedTurn.value).toBeNull();
  });

  it("shows a failure on the status line, changes nothing, and the next refresh still runs", async () => {
    const { store, r } = setup();
    await r.refreshConsole();
    const before = store.lineView.value;
    fake.fail("get_taken_songs", "Command get_taken_songs not found");
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    await r.refreshConsole();
    expect(reports).toEqual(["Refresh error: Command get_taken_songs not found"]);
    expect(store.lineView.value).toBe(before);

    fake.on("get_taken_songs", ["ann - hello"]);
    r.requestRefresh();
    await vi.advanceTimersByTimeAsync(200);
    await settle(20);
    expect(store.takenSongs.value.has("ann - hello")).toBe(true);
  });

  it("holds a refresh during a drag and runs it when the drag ends", async () => {
    const store = createConsoleStore();
    let dragging = true;
    const r = createRefresher({ store, core, report: () => undefined, dragActive: () => dragging });
    await r.refreshConsole();
    expect(refreshes()).toBe(0);
    dragging = false;
    r.dragEnded();
    await settle(20);
    expect(refreshes()).toBe(1);
  });
});
