// The selected singer's panel: history merged over singers and sorted, favourites, queue moves
// that stop before the playing song, replace mode, and the similar-names check.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { LineView, SingerQueueEntry, SongStat } from "../../src/services/core";
import { noCloud } from "../../src/show/common/cloud";
import { setTransport } from "../../src/bridge";
import { setPreferenceStore } from "../../src/services/prefs/storage";
import { favoriteRows, mergeHistory, nextSort, sortRows } from "../../src/show/singer/history";
import { GROUP_CANT_SWAP, NO_SONG_TO_REPLACE } from "../../src/show/singer/replace";
import { firstSimilarPair, namesLookSame } from "../../src/show/singer/similar";
import { type Show, createShow } from "../../src/show/show";
import { type FakeBridge, installFakeBridge, memoryStorage, settle } from "../support/fakeBridge";
import { type TestEnv, singers, slot, testEnv } from "../support/showEnv";

const stat = (title: string, times: number, last: string, filepath = ""): SongStat => ({
  song_artist: "Toto",
  song_title: title,
  times_sung: times,
  last_sung: last,
  filepath,
});
const entry = (
  id: string,
  status: SingerQueueEntry["status"] = "Queued",
  over: Partial<SingerQueueEntry> = {},
): SingerQueueEntry => ({
  request_id: id,
  song_id: `song-${id}`,
  song_title: `Song ${id}`,
  song_artist: "Toto",
  status,
  is_group: false,
  group_waiting_on: [],
  ...over,
});

describe("history and favourites", () => {
  it("merges rows of the same song over singers: counts added, the later date and the first file kept", () => {
    const merged = mergeHistory([
      [stat("Africa", 2, "2026-01-02 20:00:00"), stat("Rosanna", 1, "2025-05-01 20:00:00", "/r.mp4")],
      [{ ...stat("AFRICA", 3, "2026-03-01 20:00:00", "/a.mp4"), song_artist: "toto" }],
    ]);
    expect(merged.map((r) => [r.song_title, r.times_sung, r.last_sung, r.filepath])).toEqual([
      ["Africa", 5, "2026-03-01 20:00:00", "/a.mp4"],
      ["Rosanna", 1, "2025-05-01 20:00:00", "/r.mp4"],
    ]);
  });

  it("sorts by the chosen column: text ignoring case and accents, numbers as numbers", () => {
    const rows = [stat("éclair", 10, "b"), stat("Zebra", 9, "a"), stat("apple", 100, "c")];
    expect(sortRows(rows, { key: "song_title", ascending: true }).map((r) => r.song_title)).toEqual([
      "apple",
      "éclair",
      "Zebra",
    ]);
    expect(sortRows(rows, { key: "times_sung", ascending: false }).map((r) => r.times_sung)).toEqual([100, 10, 9]);
    expect(nextSort({ key: "last_sung", ascending: false }, "last_sung")).toEqual({
      key: "last_sung",
      ascending: true,
    });
    expect(nextSort({ key: "last_sung", ascending: false }, "song_artist")).toEqual({
      key: "song_artist",
      ascending: true,
    });
    expect(nextSort({ key: "song_title", ascending: true }, "times_sung")).toEqual({
      key: "times_sung",
      ascending: false,
    });
  });

  it("fills favourites from the history and the library; a song not in the library has no file", () => {
    const rows = favoriteRows(
      [
        { song_artist: "Toto", song_title: "Africa" },
        { song_artist: "Nobody", song_title: "Unknown" },
      ],
      ["", null],
      [stat("Africa", 4, "2026-01-01 20:00:00", "/a.mp4")],
    );
    expect(rows).toEqual([
      {
        song_artist: "Toto",
        song_title: "Africa",
        times_sung: 4,
        last_sung: "2026-01-01 20:00:00",
        filepath: "/a.mp4",
      },
      { song_artist: "Nobody", song_title: "Unknown", times_sung: 0, last_sung: "", filepath: "" },
    ]);
  });
});

describe("similar names", () => {
  it.each([
    ["Jon", "John", false],
    ["Jenny", "Jenni", true],
    ["Chris", "Christopher", true],
    ["Alexandra", "Alexandro", true],
    ["Alexandra", "Alexandrine", false],
    ["  Mary   Ann ", "mary ann", false],
    ["", "Ann", false],
    ["Robert", "Roberto", true],
    ["Sam", "Pam", false],
  ])("%s and %s look the same: %s", (a, b, same) => expect(namesLookSame(a, b)).toBe(same));

  it("offers the first pair the host has not dismissed", () => {
    const list = singers("Jenny", "Robert", "Jenni", "Roberto");
    const [a, b] = firstSimilarPair(list, new Set())!;
    expect([a.name, b.name]).toEqual(["Jenny", "Jenni"]);
    const dismissed = new Set([[a.id, b.id].sort().join("|")]);
    expect(firstSimilarPair(list, dismissed)!.map((s) => s.name)).toEqual(["Robert", "Roberto"]);
  });
});

describe("the panel", () => {
  let fake: FakeBridge;
  let env: TestEnv;
  let show: Show;
  beforeEach(() => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    fake = installFakeBridge()
      .on("get_singer_queue", [])
      .on("get_singer_history_stats", [])
      .on("swap_queue_entries", null)
      .on("delete_request", "Removed");
    setPreferenceStore(memoryStorage());
    env = testEnv();
    env.store.singers.value = [{ id: "s1", name: "Ann", is_paused: false }];
    show = createShow(env, { addSinger: async () => true, setDragging: () => undefined });
  });
  afterEach(() => {
    show.dispose();
    setTransport(null);
    setPreferenceStore(null);
  });

  it("loads the selected singer's queue and history, dropping an older load", async () => {
    let slow!: (v: unknown) => void;
    fake.on("get_singer_queue", () => new Promise((r) => (slow = r)));
    env.store.selectedSingerIds.value = ["s1"];
    await settle();
    fake.on("get_singer_queue", [entry("new")]);
    await show.singer.load();
    slow([entry("old")]);
    await settle();
    expect(show.singer.queue.value.map((e) => e.request_id)).toEqual(["new"]);
    expect(fake.argsOf("get_singer_history_stats").at(-1)).toEqual({ singerName: "Ann", singer_name: "Ann" });
  });

  it.each<[string, "queue" | "history" | "favorites", string]>([
    ["queue", "queue", "get_singer_queue"],
    ["history", "history", "get_singer_history_stats"],
    ["favourites", "favorites", "favorites"],
  ])("says when the %s could not be read, and forgets it once read", async (_what, list, failing) => {
    env.store.lineView.value = {
      slots: [{ ...slot(), singer_ids: ["s1"], account_ids: ["acct-ann"] }],
      pause_queue: [],
    } as unknown as LineView;
    let cloudFails = failing === "favorites";
    env.cloud = {
      ...noCloud,
      signedIn: () => true,
      favorites: async () => {
        if (cloudFails) throw "the cloud is down";
        return [];
      },
    };
    if (failing !== "favorites") fake.fail(failing, "the catalog is locked");
    env.store.selectedSingerIds.value = ["s1"];
    await settle();
    const reason = failing === "favorites" ? "the cloud is down" : "the catalog is locked";
    const words = { queue: "the queue", history: "the song history", favorites: "the saved favorites" }[list];
    expect(show.singer.problems.value).toEqual({
      queue: "",
      history: "",
      favorites: "",
      [list]: `Couldn't read ${words}: ${reason}`,
    });
    fake.on("get_singer_queue", []).on("get_singer_history_stats", []);
    cloudFails = false;
    await show.singer.load();
    expect(show.singer.problems.value).toEqual({ queue: "", history: "", favorites: "" });
  });

  it("drags the third song to the top by neighbour swaps, stopping before the playing one", async () => {
    env.store.selectedSingerIds.value = ["s1"];
    fake.on("get_singer_queue", [entry("a", "Playing"), entry("b"), entry("c")]);
    await show.singer.load();
    await show.singer.dragMove(2, 0);
    expect(fake.argsOf("swap_queue_entries").map((a) => [a.requestA, a.requestB])).toEqual([["c", "b"]]);
    expect(fake.argsOf("swap_queue_entries")[0].singerId).toBe("s1");
  });

  it("refuses to replace a group song or a slot with no song", () => {
    show.replace.start(
      { requestId: "r", title: "Africa", artist: "", singerIds: ["s1", "s2"], label: "Ann + Bob" },
      "search",
    );
    show.replace.start({ requestId: null, title: "this song", artist: "", singerIds: ["s1"], label: "Ann" }, "search");
    expect(env.statuses.map((s) => s.text)).toEqual([GROUP_CANT_SWAP, NO_SONG_TO_REPLACE]);
    expect(show.replace.active()).toBe(false);
  });

  it("replaces with a queued song, and ends with a message when the target stops being queued", async () => {
    env.store.selectedSingerIds.value = ["s1"];
    fake.on("get_singer_queue", [entry("a"), entry("b"), entry("g", "Queued", { is_group: true })]);
    await show.singer.load();
    show.replace.start({ requestId: "a", title: "Song a", artist: "Toto", singerIds: ["s1"], label: "Ann" }, "queue");
    await show.singer.load();
    const queue = show.singer.queue.value;
    expect(queue.map((e) => show.replace.validSource(queue, e))).toEqual([false, true, false]);
    await show.replace.useQueued(queue, queue[1]);
    expect(fake.names().filter((n) => n === "swap_queue_entries" || n === "delete_request")).toEqual([
      "swap_queue_entries",
      "delete_request",
    ]);
    expect(env.lastStatus()).toBe("Replaced “Song a” with “Song b” for Ann");

    show.replace.start({ requestId: "b", title: "Song b", artist: "Toto", singerIds: ["s1"], label: "Ann" }, "history");
    expect(show.singer.column.value).toBe("history");
    await show.singer.load();
    fake.on("get_singer_queue", [entry("b", "Playing")]);
    await show.singer.load();
    expect([show.replace.active(), env.lastStatus()]).toEqual([
      false,
      "“Song b” is no longer queued — replace cancelled",
    ]);
  });

  it("requests a listed song again only when it is in the library", async () => {
    fake.on("add_song_request", "Added Africa");
    await show.singer.requestAgain({ song_title: "Africa", song_artist: "Toto", filepath: "/a.mp4" });
    env.store.selectedSingerIds.value = ["s1"];
    await show.singer.requestAgain({ song_title: "Gone", song_artist: "Toto", filepath: "" });
    await show.singer.requestAgain({ song_title: "Africa", song_artist: "Toto", filepath: "/a.mp4" });
    expect(env.statuses.map((s) => s.text)).toEqual([
      "Select a singer first",
      '"Gone" isn\'t in the current library',
      "Added Africa",
    ]);
    expect(fake.argsOf("add_song_request")[0]).toMatchObject({
      singerName: "Ann",
      songFilepath: "/a.mp4",
      songTitle: "Africa",
      songArtist: "Toto",
    });
  });
});
