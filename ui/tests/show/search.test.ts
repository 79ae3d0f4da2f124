// The song search panel: the 180 ms debounce, the latest search winning, paging, taken marks,
// version counts, the preview with its polls, and the library events.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CatalogSong } from "../../src/services/core";
import { setTransport } from "../../src/bridge";
import { createSearch, versionCode } from "../../src/show/search/search";
import { type FakeBridge, installFakeBridge, settle } from "../support/fakeBridge";
import { type TestEnv, testEnv } from "../support/showEnv";

const song = (id: number, over: Partial<CatalogSong> = {}): CatalogSong => ({
  id,
  artist: "ABBA",
  title: `Song ${id}`,
  manufacturer_code: "KV",
  disk_number: "",
  track_number: "",
  filename: `KV - ABBA - Song ${id}.mp4`,
  filepath: `/lib/${id}.mp4`,
  format: "mp4",
  version_group_id: 0,
  is_default_version: true,
  ...over,
});
const page = (songs: CatalogSong[], has_more = false, total = songs.length) => ({
  songs,
  total_count: total,
  page: 1,
  page_size: 50,
  has_more,
});

let fake: FakeBridge;
let env: TestEnv;
let search: ReturnType<typeof createSearch>;
const queued: unknown[] = [];

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  fake = installFakeBridge()
    .on("search_songs_cmd", page([song(1)]))
    .on("get_version_counts_cmd", {})
    .on("get_song_count_cmd", 3);
  env = testEnv();
  env.now = () => Date.now();
  queued.length = 0;
  search = createSearch(env, {
    queueing: () => ({ addSongForSelection: async (s) => void queued.push(s), queueFor: async () => undefined }),
  });
});
afterEach(() => {
  search.close();
  vi.useRealTimers();
  setTransport(null);
});

const searches = () => fake.argsOf("search_songs_cmd");

describe("searching", () => {
  it("sends one search 180 ms after the last keystroke", async () => {
    for (const text of ["a", "ab", "abb", "abba"]) {
      search.type(text);
      await vi.advanceTimersByTimeAsync(100);
    }
    expect(searches()).toEqual([]);
    await vi.advanceTimersByTimeAsync(80);
    expect(searches()).toEqual([{ query: "abba", page: 1, pageSize: 50, page_size: 50 }]);
  });

  it("lets only the latest search change the results and the loading flag", async () => {
    let release!: (v: unknown) => void;
    fake.on("search_songs_cmd", () => new Promise((r) => (release = r)));
    void search.search();
    await settle();
    const slow = release;
    fake.on("search_songs_cmd", page([song(2)]));
    await search.search();
    expect(search.results.value.map((s) => s.id)).toEqual([2]);
    slow(page([song(1)]));
    await settle();
    expect(search.results.value.map((s) => s.id)).toEqual([2]);
    expect(search.loading.value).toBe(false);
  });

  it("empties the results on a failed search and keeps them on a failed page", async () => {
    fake.on("search_songs_cmd", page([song(1)], true, 60));
    await search.search();
    fake.on("search_songs_cmd", page([song(2)], false, 60));
    await search.loadMore();
    expect([search.results.value.map((s) => s.id), search.hasMore.value, searches().at(-1)?.page]).toEqual([
      [1, 2],
      false,
      2,
    ]);
    await search.loadMore();
    expect(searches()).toHaveLength(2);
    fake.on("search_songs_cmd", page([song(1)], true, 60));
    await search.search();
    fake.fail("search_songs_cmd", "db locked");
    await search.loadMore();
    expect([search.results.value.length, search.message.value]).toEqual([1, "Search error: db locked"]);
    await search.search();
    expect([search.results.value.length, search.total.value]).toEqual([0, 0]);
  });

  it("marks taken songs and counts versions of the results' groups once", async () => {
    env.store.takenSongs.value = new Set(["abba - song 1"]);
    fake.on("search_songs_cmd", page([song(1, { version_group_id: 5 }), song(2, { version_group_id: 5 }), song(3)]));
    fake.on("get_version_counts_cmd", { 5: 2 });
    await search.search();
    await settle();
    expect(fake.argsOf("get_version_counts_cmd")).toEqual([{ versionGroupIds: [5], version_group_ids: [5] }]);
    const [a, b, c] = search.results.value;
    expect([search.isTaken(a), search.isTaken(b), search.versionCount(a), search.versionCount(c)]).toEqual([
      true,
      false,
      2,
      0,
    ]);
    await search.search();
    await settle();
    expect(fake.argsOf("get_version_counts_cmd")).toHaveLength(1);
  });

  it("writes a version's code with its disc and track", () => {
    expect(versionCode(song(1, { manufacturer_code: "SC", disk_number: "8125", track_number: "03" }))).toBe(
      "SC 8125-03",
    );
    expect(versionCode(song(1, { manufacturer_code: "", disk_number: "", track_number: "7" }))).toBe("? 7");
    expect(versionCode(song(1, { manufacturer_code: "", disk_number: "", track_number: "" }))).toBe("?");
  });

  it("searches once, 800 ms after the last of ten library additions", async () => {
    fake.on("get_line_view", null);
    for (let i = 0; i < 10; i++) {
      search.events["library-file-added"]({ total_songs: 10 + i, artist: "Toto", title: "Africa" });
      await vi.advanceTimersByTimeAsync(100);
    }
    expect(searches()).toEqual([]);
    expect([search.songCount.value, search.message.value]).toEqual([19, "Added Toto - Africa"]);
    await vi.advanceTimersByTimeAsync(700);
    expect(searches()).toHaveLength(1);
  });
});

describe("preview", () => {
  it("tells a silent preview, shows the window once the preview reports its file, and stops on the same song", async () => {
    const s = song(1);
    let status: Record<string, unknown> = { playing: true };
    fake
      .on("preview_start", true)
      .on("preview_status", () => status)
      .on("preview_show_window", true)
      .on("preview_stop", null);
    await search.togglePreview(s);
    expect(search.message.value).toBe(
      "🔇 Silent preview of ABBA - Song 1 — the headphone cue is off or shares an output, so only the video window plays.",
    );
    status = { playing: true, file: s.filepath };
    await vi.advanceTimersByTimeAsync(300);
    expect(fake.names().filter((n) => n === "preview_show_window")).toHaveLength(1);
    await search.togglePreview(s);
    expect([search.previewing.value, search.message.value, fake.names().includes("preview_stop")]).toEqual([
      null,
      "",
      true,
    ]);
  });

  it("notices the preview ending in its 1 s poll and shows its error", async () => {
    let status: Record<string, unknown> = { playing: true, file: "/lib/1.mp4" };
    fake
      .on("preview_start", false)
      .on("preview_status", () => status)
      .on("preview_show_window", true);
    await search.togglePreview(song(1));
    expect(search.message.value).toBe("🎧 Previewing ABBA - Song 1 on the cue device — right-click → Stop preview.");
    status = { playing: false, error: "decoder gave up" };
    await vi.advanceTimersByTimeAsync(1000);
    expect([search.previewing.value, search.message.value]).toEqual([null, "Preview error: decoder gave up"]);
  });

  it("stopping clears only a preview message, not an unrelated one", async () => {
    fake.on("preview_start", false).on("preview_status", { playing: true }).on("preview_stop", null);
    await search.togglePreview(song(1));
    search.events["library-watcher-error"]({ error: "folder gone" });
    await search.togglePreview(song(1));
    expect(search.message.value).toBe("Watcher error: folder gone");
  });

  it("asks one question at a time, and a late answer for a replaced preview does not end the next", async () => {
    const answers: ((v: unknown) => void)[] = [];
    fake.on("preview_start", false).on("preview_show_window", true).on("preview_stop", null);
    fake.on("preview_status", () => new Promise((r) => answers.push(r)));
    await search.togglePreview(song(1));
    await vi.advanceTimersByTimeAsync(5000);
    // Unanswered: no second status question piles up behind it (the window's own aside).
    const asked = answers.length;
    await vi.advanceTimersByTimeAsync(5000);
    expect(answers.length).toBe(asked);
    await search.togglePreview(song(2));
    for (const answer of answers.splice(0)) answer({ playing: false, error: "ended" });
    await settle();
    expect([search.previewing.value, search.message.value]).toEqual([
      "/lib/2.mp4",
      "🎧 Previewing ABBA - Song 2 on the cue device — right-click → Stop preview.",
    ]);
    // Song 2's own poll goes on and ends it.
    await vi.advanceTimersByTimeAsync(1000);
    for (const answer of answers.splice(0)) answer({ playing: false, error: "decoder gave up" });
    await settle();
    expect([search.previewing.value, search.message.value]).toEqual([null, "Preview error: decoder gave up"]);
  });

  it("gives up showing the window after 8 s without a file", async () => {
    fake.on("preview_start", false).on("preview_status", { playing: true }).on("preview_show_window", true);
    await search.togglePreview(song(1));
    await vi.advanceTimersByTimeAsync(9000);
    const polls = fake.names().filter((n) => n === "preview_status").length;
    await vi.advanceTimersByTimeAsync(250);
    expect(fake.names().includes("preview_show_window")).toBe(false);
    // Only the 1 s status poll goes on.
    expect(fake.names().filter((n) => n === "preview_status").length - polls).toBeLessThanOrEqual(1);
  });
});

describe("the result menu's dialogs", () => {
  it("renames a file with the field's text and searches again; a refusal keeps its text", async () => {
    fake.on("rename_song_file_to_cmd", "KV1 - ABBA - Waterloo.mp4");
    search.openDialog({ kind: "rename", song: song(1), name: "  KV1 - ABBA - Waterloo  " });
    await search.confirmDialog();
    expect(fake.argsOf("rename_song_file_to_cmd")[0]).toMatchObject({ songId: 1, newName: "KV1 - ABBA - Waterloo" });
    expect(search.message.value).toBe("Renamed to “KV1 - ABBA - Waterloo.mp4” — metadata re-read from the new name.");
    expect(searches()).toHaveLength(1);
    fake.fail("quarantine_song_cmd", "file is in use");
    search.openDialog({ kind: "quarantine", song: song(1) });
    await search.confirmDialog();
    expect(search.message.value).toBe("Quarantine: file is in use");
  });

  it("makes a version the default and says so with its code", async () => {
    fake.on("override_song_version_cmd", null);
    search.openDialog({
      kind: "default",
      song: song(1, { title: "Waterloo" }),
      version: song(9, { manufacturer_code: "SC", disk_number: "12", track_number: "4" }),
    });
    await search.confirmDialog();
    expect(search.message.value).toBe("Default version of “Waterloo” is now SC 12-4 — queued copies switch too.");
  });
});
