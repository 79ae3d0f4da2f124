// The automix panel, the Lullmix playlist and the library dock: planning and its messages, the
// countdown, NOW / NEXT texts and hop glyphs, the playlist's reorder and save rules, adding
// rows in order, the explorer's path bar and the identification texts.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../src/bridge";
import { setPreferenceStore } from "../../src/services/prefs/storage";
import {
  type AutomixPlan,
  countdown,
  createAutomixPanel,
  nextTrackText,
  planSummary,
  transitionGlyph,
} from "../../src/dj/automix";
import { createDock, identifyDoneText, identifyRunningText, pathBar } from "../../src/dj/dock";
import { type PlaylistRow, createPlaylist, hopGlyph, moreBelowText } from "../../src/dj/playlist";
import { clickRow, emptySelection, keepListed, menuPlace } from "../../src/dj/selection";
import { automixPlanHops, automixState, breakLibraryPath, djSnapshot, resetDjStores } from "../../src/dj/stores";
import { type FakeBridge, installFakeBridge, memoryStorage, settle } from "../support/fakeBridge";
import { automix, playing, snapshot } from "./fixtures";

let fake: FakeBridge;
let storage: ReturnType<typeof memoryStorage>;

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "error").mockImplementation(() => undefined);
  fake = installFakeBridge().on("automix_can_undo", false).on("set_app_setting", null);
  storage = memoryStorage();
  setPreferenceStore(storage);
  resetDjStores();
});
afterEach(() => {
  vi.useRealTimers();
  setTransport(null);
  setPreferenceStore(null);
});

const plan = (over: Partial<AutomixPlan> = {}): AutomixPlan => ({
  tracks: [
    { filepath: "/m/a.mp3", artist: "Ay", title: "First" },
    { filepath: "/m/b.mp3", artist: "Bee", title: "Second" },
    { filepath: "/m/c.mp3", artist: "", title: "Third" },
  ],
  transitions: [
    { from_filepath: "/m/a.mp3", to_filepath: "/m/b.mp3", transition: "beatlocked" },
    { from_filepath: "/m/b.mp3", to_filepath: "/m/c.mp3", transition: "plain_fade" },
  ],
  skipped: [],
  seed: "1234567890123456789",
  ...over,
});

describe("planning", () => {
  it("plans from the audible track, stores the hops and summarises the mix", async () => {
    djSnapshot.value = snapshot(playing("/m/a.mp3"));
    fake.on("automix_plan", plan()).on("automix_can_undo", true);
    const p = createAutomixPanel();
    await p.makePlan();
    expect(fake.argsOf("automix_plan")).toEqual([{ startWith: "/m/a.mp3", allowSameArtist: false }]);
    expect(Array.from(automixPlanHops.value)).toEqual([
      ["/m/a.mp3", { to: "/m/b.mp3", transition: "beatlocked" }],
      ["/m/b.mp3", { to: "/m/c.mp3", transition: "plain_fade" }],
    ]);
    expect(p.canUndo.value).toBe(true);
    expect(planSummary(p.plan.value!)).toEqual({
      seed: "mix #6789",
      count: "3 tracks ordered in the Lullmix playlist",
      locked: "⚡ 1/2",
    });
  });

  it.each([
    [
      "an empty playlist",
      plan({ tracks: [], transitions: [] }),
      "Lullmix playlist is empty — queue tracks in the playlist first.",
      null,
    ],
    [
      "skipped files",
      plan({ skipped: ["/x.mp3", "/y.mp3"] }),
      "2 unreadable track(s) were skipped.",
      "3 tracks ordered in the Lullmix playlist",
    ],
  ])("reports %s", async (_, answer, text, count) => {
    fake.on("automix_plan", answer);
    const p = createAutomixPanel();
    await p.makePlan();
    expect(p.status.text.value).toBe(text);
    expect(planSummary(p.plan.value!)?.count ?? null).toBe(count);
    await vi.advanceTimersByTimeAsync(6000);
    expect(p.status.text.value).toBe("");
  });

  it("marks the plan stale when the same-artist choice changes, stores it and mirrors the setting", async () => {
    fake.on("automix_plan", plan());
    const p = createAutomixPanel();
    await p.open();
    await p.makePlan();
    p.setAllowSameArtist(true);
    await settle();
    expect([p.stale.value, storage.data.get("orvella-automix-allow-same-artist")]).toEqual([true, "1"]);
    expect(fake.argsOf("set_app_setting")).toEqual([
      { key: "automix_allow_same_artist", value: "0" },
      { key: "automix_allow_same_artist", value: "1" },
    ]);
    await p.makePlan();
    expect(fake.argsOf("automix_plan")[1]).toEqual({ startWith: null, allowSameArtist: true });
    expect(p.stale.value).toBe(false);
  });

  it("says when automix could not take the same-artist choice", async () => {
    fake.fail("set_app_setting", "database is locked");
    const p = createAutomixPanel();
    p.setAllowSameArtist(true);
    await settle();
    expect(p.statusLine(null)).toBe("Automix could not take the same-artist choice: database is locked");
  });

  it("drops the plan and hops on undo, stop and panic; shows a refusal for 6 s", async () => {
    fake
      .on("automix_plan", plan())
      .on("automix_undo_plan", null)
      .on("automix_stop", null)
      .on("automix_panic", null)
      .on("automix_start", null);
    const p = createAutomixPanel();
    for (const action of ["undo", "stop", "panic"] as const) {
      await p.makePlan();
      await p[action]();
      expect([p.plan.value, automixPlanHops.value.size]).toEqual([null, 0]);
    }
    expect(p.status.text.value).toBe("Playlist order restored.");
    fake.fail("automix_start", "Automix is already running");
    await p.start();
    expect(p.statusLine(automix({ error: "runner error" }))).toBe("Automix is already running");
    await vi.advanceTimersByTimeAsync(6000);
    expect(p.statusLine(automix({ error: "runner error" }))).toBe("runner error");
  });

  it("says what to do when Start or Resume finds nothing to play, until the playlist changes or a set starts", async () => {
    let rows = 0;
    const p = createAutomixPanel(() => rows);
    fake.fail("automix_start", "No playable tracks in the playlist");
    await p.start();
    const empty = "No playable tracks in the playlist — add tracks from the library below (⤒ Next or + End).";
    expect(p.statusLine(null)).toBe(empty);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(p.statusLine(null)).toBe(empty);
    p.playlistUpdated();
    expect(p.statusLine(null)).toBe("");

    rows = 2;
    fake.fail("automix_resume", "No playable tracks in the playlist");
    await p.resume();
    expect(p.statusLine(null)).toBe(
      "No playable tracks in the playlist — its 2 file(s) cannot be read. " +
        "Add tracks from the library below (⤒ Next or + End).",
    );
    fake.on("automix_start", null);
    await p.start();
    expect(p.statusLine(null)).toBe("");
  });

  it("counts a failing undo question as no undo", async () => {
    fake.fail("automix_can_undo", "Command automix_can_undo not found");
    const p = createAutomixPanel();
    p.canUndo.value = true;
    await p.open();
    expect(p.canUndo.value).toBe(false);
  });
});

describe("the countdown and NOW / NEXT", () => {
  const snap = (pos: number) => snapshot({ state: "playing", position_secs: pos });
  it.each([
    ["mixing halfway", automix({ phase: "transitioning" }), snap(155), { text: "mixing…", bar: 0.5 }],
    ["mixing past the end", automix({ phase: "transitioning" }), snap(190), { text: "mixing…", bar: 1 }],
    [
      "mixing with a zero duration",
      automix({ phase: "transitioning", transition_duration_secs: 0 }),
      snap(155),
      { text: "mixing…", bar: 0 },
    ],
    [
      "mixing without a deck",
      automix({ phase: "transitioning", current_deck: null }),
      snap(155),
      { text: "mixing…", bar: 0 },
    ],
    [
      "end of the set",
      automix({ phase: "end_of_set", next_filepath: null }),
      snap(10),
      { text: "last track — nothing queued", bar: null },
    ],
    ["waiting", automix(), snap(84.5), { text: "Next: Bee — Second in 1:05", bar: null }],
    ["past the start", automix(), snap(160), { text: "Next: Bee — Second in 0:00", bar: null }],
    ["loading", automix({ phase: "loading_next", next_filepath: null }), snap(1), { text: "loading next…", bar: null }],
    ["idle", automix({ phase: "cued", next_filepath: null }), snap(1), null],
  ])("%s", (_, state, s, expected) => {
    expect(countdown(state, s, null)).toEqual(expected);
  });

  it("names the next track from the upcoming list, the plan, or the bare file name", () => {
    const p = plan();
    expect(nextTrackText(automix({ next_filepath: "/m/b.mp3" }), null)).toBe("Bee — Second");
    expect(nextTrackText(automix({ next_filepath: "/m/c.mp3", upcoming: [] }), p)).toBe("Third");
    expect(nextTrackText(automix({ next_filepath: "C:\\breaks\\Slow Jam.flac", upcoming: [] }), p)).toBe("Slow Jam");
    expect([transitionGlyph("beatlocked"), transitionGlyph("plain_fade"), transitionGlyph(null)]).toEqual([
      "⚡",
      "∿",
      "",
    ]);
  });
});

const row = (n: number): PlaylistRow => ({
  filepath: `/m/${n}.mp3`,
  artist: `Artist ${n}`,
  title: `Title ${n}`,
  format: "MP3",
  bpm: null,
  key_camelot: null,
});

describe("the playlist", () => {
  it("takes the hop glyph from the runner first, then from the plan", () => {
    const rows = [row(1), row(2), row(3)];
    automixPlanHops.value = new Map([
      ["/m/1.mp3", { to: "/m/2.mp3", transition: "plain_fade" }],
      ["/m/2.mp3", { to: "/m/9.mp3", transition: "beatlocked" }],
    ]);
    expect([hopGlyph(rows, 0), hopGlyph(rows, 1), hopGlyph(rows, 2)]).toEqual(["∿", "", ""]);
    automixState.value = automix({ current_filepath: "/m/1.mp3", next_filepath: "/m/2.mp3", transition: "beatlocked" });
    expect(hopGlyph(rows, 0)).toBe("⚡");
  });

  it("moves rows within bounds and reloads after every change", async () => {
    let rows = [row(1), row(2), row(3)];
    fake
      .on("dj_get_deck_playlist", () => rows)
      .on("dj_move_deck_track", (a: Record<string, unknown>) => {
        const [r] = rows.splice(a.from as number, 1);
        rows.splice(a.to as number, 0, r);
        rows = [...rows];
        return null;
      });
    const reports: string[] = [];
    const pl = createPlaylist((t) => void reports.push(t));
    await pl.reload();
    expect(await pl.move(0, -1)).toBe(false);
    expect(await pl.move(2, 1)).toBe(false);
    await pl.move(2, -1);
    expect(fake.argsOf("dj_move_deck_track")).toEqual([{ deck: 0, from: 2, to: 1 }]);
    expect(pl.rows.value.map((r) => r.title)).toEqual(["Title 1", "Title 3", "Title 2"]);
    fake.fail("dj_remove_deck_track", "index out of range");
    await pl.remove(7);
    expect(reports).toEqual(["index out of range"]);
    expect(moreBelowText(25)).toBeNull();
    expect(moreBelowText(31)).toBe("6 more below — scroll the list");
  });

  it("saves only under a trimmed, non-empty name, and does not shuffle one row", async () => {
    fake
      .on("dj_get_deck_playlist", [row(1)])
      .on("dj_save_playlist_as", null)
      .on("dj_shuffle_deck_playlist", null);
    const pl = createPlaylist(() => undefined);
    await pl.reload();
    await pl.shuffle();
    expect(fake.argsOf("dj_shuffle_deck_playlist")).toEqual([]);
    pl.openSave();
    pl.saveName.value = "   ";
    expect(pl.canSave()).toBe(false);
    await pl.save();
    pl.saveName.value = "  Friday warm-up ";
    expect(pl.canSave()).toBe(true);
    await pl.save();
    expect(fake.argsOf("dj_save_playlist_as")).toEqual([{ deck: 0, name: "Friday warm-up" }]);
    expect([pl.saveName.value, pl.message.text.value]).toEqual([null, 'Saved playlist "Friday warm-up"']);
  });

  it("loads a saved playlist, re-lists after a delete, and reloads on its own deck's update", async () => {
    let listed = [
      { id: 1, name: "Warm-up" },
      { id: 2, name: "Late" },
    ];
    fake
      .on("dj_get_deck_playlist", [row(1), row(2)])
      .on("dj_list_saved_playlists", () => listed)
      .on("dj_load_saved_playlist", null)
      .on(
        "dj_delete_saved_playlist",
        (a: Record<string, unknown>) => void (listed = listed.filter((p) => p.id !== a.playlistId)),
      );
    const pl = createPlaylist(() => undefined);
    await pl.listSaved();
    await pl.deleteSaved(1);
    expect(pl.saved.value).toEqual([{ id: 2, name: "Late" }]);
    await pl.loadSaved(2);
    expect([fake.argsOf("dj_load_saved_playlist"), pl.saved.value, pl.rows.value.length]).toEqual([
      [{ deck: 0, playlistId: 2 }],
      null,
      2,
    ]);
    const before = fake.argsOf("dj_get_deck_playlist").length;
    pl.events["deck-playlist-updated"](1);
    pl.events["deck-playlist-updated"](0);
    await settle();
    expect(fake.argsOf("dj_get_deck_playlist").length).toBe(before + 1);
  });

  it("reports the batch analysis and the identify run", async () => {
    fake
      .on("dj_get_deck_playlist", [row(1), row(2)])
      .on("dj_analyze_batch", 2)
      .on("identify_tracks_start", 1);
    const pl = createPlaylist(() => undefined);
    await pl.analyze(["/m/1.mp3", "/m/2.mp3"]);
    expect(pl.message.text.value).toBe("Analyzed 2 tracks — BPM and key filled in");
    fake.on("dj_analyze_batch", 0);
    await pl.analyze(["/m/1.mp3"]);
    expect(pl.message.text.value).toBe("Already analyzed — BPM and key are up to date");
    await pl.identify();
    expect(pl.message.text.value).toBe("Identifying 1 track…");
    fake.fail("identify_tracks_start", "AcoustID API key is not configured");
    await pl.identify();
    expect(pl.message.text.value).toBe("Identify failed: AcoustID API key is not configured");
  });
});

describe("selection", () => {
  const rows = ["/a", "/b", "/c", "/d"];
  it("selects, toggles, extends from the anchor and clears the only selected row", () => {
    let s = clickRow(emptySelection(), rows, 1, {});
    expect([...s.paths]).toEqual(["/b"]);
    s = clickRow(s, rows, 3, { shift: true });
    expect([...s.paths]).toEqual(["/b", "/c", "/d"]);
    s = clickRow(s, rows, 0, { ctrl: true });
    expect([...s.paths].sort()).toEqual(["/a", "/b", "/c", "/d"]);
    s = clickRow(clickRow(emptySelection(), rows, 0, {}), rows, 0, {});
    expect(s.paths.size).toBe(0);
    s = clickRow({ paths: new Set(["/a"]), anchor: 0 }, rows, 2, { shift: true, ctrl: true });
    expect([...s.paths]).toEqual(["/a", "/b", "/c"]);
    expect(keepListed({ paths: new Set(["/a", "/z"]), anchor: 9 }, rows)).toEqual({
      paths: new Set(["/a"]),
      anchor: null,
    });
    expect(menuPlace(1270, 790, 200, 200, 1280, 800)).toEqual({ x: 1076, y: 596 });
  });
});

describe("the library dock", () => {
  const found = [row(1), row(2), row(3)];

  it("searches 180 ms after the last key and shows a failure", async () => {
    breakLibraryPath.value = "/breaks";
    fake.on("search_break_track_library_cmd", found);
    const dock = createDock();
    dock.type("a");
    await vi.advanceTimersByTimeAsync(100);
    dock.type("ab");
    await vi.advanceTimersByTimeAsync(179);
    expect(fake.argsOf("search_break_track_library_cmd")).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(fake.argsOf("search_break_track_library_cmd")).toEqual([{ libraryPath: "/breaks", query: "ab" }]);
    expect(dock.results.value).toHaveLength(3);
    fake.fail("search_break_track_library_cmd", "Folder is outside the break-music library");
    await dock.search();
    expect([dock.results.value, dock.message.text.value]).toEqual([
      [],
      "Library search failed: Folder is outside the break-music library",
    ]);
  });

  it("takes a search failure down once a folder that works loads, and leaves other news alone", async () => {
    const overlap = '"/karaoke/breaks" overlaps your karaoke library ("/karaoke").';
    fake.on("search_break_track_library_cmd", (a: Record<string, unknown>) => {
      if (a.libraryPath === "/karaoke/breaks") throw overlap;
      return found;
    });
    breakLibraryPath.value = "/karaoke/breaks";
    const dock = createDock();
    dock.open();
    await settle();
    expect(dock.message.text.value).toBe(`Library search failed: ${overlap}`);
    breakLibraryPath.value = "/breaks";
    dock.folderChanged("/breaks");
    await settle();
    expect([dock.results.value.length, dock.message.text.value]).toEqual([3, ""]);

    // A message that is not the failure stays through a search that works.
    fake.on("dj_add_deck_track", null);
    await dock.addEnd(found[0]);
    await dock.search();
    expect(dock.message.text.value).toBe('Added "Title 1" to the end of the Lullmix playlist.');
  });

  it("adds several rows as next in their list order, stopping at the first failure", async () => {
    const added: unknown[] = [];
    fake.on("dj_add_deck_track", (a: Record<string, unknown>) => void added.push(a));
    const dock = createDock();
    await dock.addManyNext(found);
    expect(added).toEqual(
      found.map((r, i) => ({
        deck: 0,
        track: { filepath: r.filepath, artist: r.artist, title: r.title, format: "" },
        position: i,
      })),
    );
    expect(dock.message.text.value).toBe("3 tracks queued next in the Lullmix playlist.");
    await dock.addEnd(found[0]);
    expect(added.at(-1)).toEqual({
      deck: 0,
      track: { filepath: "/m/1.mp3", artist: "Artist 1", title: "Title 1", format: "" },
    });
    expect(dock.message.text.value).toBe('Added "Title 1" to the end of the Lullmix playlist.');
    await vi.advanceTimersByTimeAsync(3000);
    expect(dock.message.text.value).toBe("");
    fake.fail("dj_add_deck_track", "playlist store locked");
    await dock.addManyEnd(found);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(dock.message.text.value).toBe('Failed to add "Title 1": playlist store locked');
  });

  it("analyses the rows with neither BPM nor key one by one", async () => {
    breakLibraryPath.value = "/breaks";
    fake
      .on("search_break_track_library_cmd", [row(1), { ...row(2), bpm: 120 }, row(3)])
      .on("dj_analyze_file", (a: Record<string, unknown>) =>
        a.filepath === "/m/3.mp3"
          ? Promise.reject("unreadable")
          : { bpm: 101.2, key_camelot: "3A", bpm_confidence: 1, duration_secs: 10 },
      );
    const dock = createDock();
    await dock.search();
    await dock.analyzeAll();
    expect(fake.argsOf("dj_analyze_file")).toEqual([{ filepath: "/m/1.mp3" }, { filepath: "/m/3.mp3" }]);
    expect(dock.results.value.map((r) => [r.bpm, r.key_camelot])).toEqual([
      [101.2, "3A"],
      [120, null],
      [null, null],
    ]);
    expect(dock.batchStatus.text.value).toBe("Analyzed 1 of 2 track(s); 1 could not be analyzed: unreadable");
    fake.on("dj_analyze_file", { bpm: 99, key_camelot: "1A", bpm_confidence: 1, duration_secs: 10 });
    await dock.analyzeAll();
    expect(dock.batchStatus.text.value).toBe("Analyzed 1 track(s)!");
  });

  it("builds the explorer's path bar under the root", () => {
    expect(pathBar("/music/breaks/", "/music/breaks/Funk/70s")).toEqual([
      { name: "Funk", path: "/music/breaks/Funk" },
      { name: "70s", path: "/music/breaks/Funk/70s" },
    ]);
    expect(pathBar("C:\\Music\\Breaks", "c:\\music\\breaks\\Soul")).toEqual([
      { name: "Soul", path: "C:\\Music\\Breaks\\Soul" },
    ]);
    expect(pathBar("/music/breaks", "/music/breaksOther")).toEqual([]);
    expect(pathBar("/music/breaks", "/elsewhere")).toEqual([]);
    expect(pathBar("/music/breaks", "/music/breaks/")).toEqual([]);
  });

  it("lists the new root when the folder changes in the explorer", async () => {
    storage.data.set("lullmix-library-pane", "explorer");
    resetDjStores();
    fake.on("list_break_track_dir_cmd", (a: Record<string, unknown>) => ({
      current: a.dirPath,
      parent: null,
      folders: [{ name: "Funk", filepath: `${a.dirPath}/Funk` }],
      tracks: [],
    }));
    const dock = createDock();
    breakLibraryPath.value = "/new";
    dock.folderChanged("/new");
    await settle();
    expect(fake.argsOf("list_break_track_dir_cmd")).toEqual([{ libraryPath: "/new", dirPath: "/new" }]);
    expect(dock.listing.value?.folders).toHaveLength(1);
  });

  it.each([
    [
      { phase: "cancelled", total: 10, done: 3, identified: 2 },
      "Identification cancelled — 2 of 3 processed tracks identified.",
    ],
    [{ phase: "done", total: 1, done: 1, identified: 1 }, "Identified 1 of 1 track."],
    [
      { phase: "done", total: 4, done: 4, identified: 0, error: "rate limited" },
      "Track identification failed: rate limited",
    ],
  ])("identification ends with %j", (p, text) => {
    expect(identifyDoneText(p)).toBe(text);
    expect([
      identifyRunningText({ phase: "running", total: 0, done: 0, identified: 0 }),
      identifyRunningText({ phase: "running", total: 10, done: 4, identified: 3 }),
    ]).toEqual(["Starting…", "4 / 10 processed — 3 identified"]);
  });
});
