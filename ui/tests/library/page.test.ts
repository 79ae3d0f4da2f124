// The library page's store with the fake bridge and fake timers: scans from the page and their
// progress, the watcher toggle, brand priority, versions, the rename and quarantine dialogs, and
// the song editor with its suggestions and search.
import { describe, expect, it, vi } from "vitest";
import { settle } from "../support/fakeBridge";
import { type Rig, openPage, song } from "./rig";
import { withPageTimers } from "../support/pageTimers";

let rig: Rig;
withPageTimers(() => rig?.page.close());

describe("scanning from the page", () => {
  it("scans a chosen folder in mode always, shows each progress text and reloads", async () => {
    let finish: (v: unknown) => void = () => undefined;
    rig = await openPage((f) =>
      f.on("scan_library_cmd", () => new Promise((r) => (finish = r))).on("start_library_watcher", null),
    );
    rig.folders.push("/new");
    const done = rig.page.chooseFolder();
    await settle();
    expect(rig.page.scanning.value).toBe(true);
    expect(rig.page.scanStatus.value).toBe("Scanning library…");
    const steps: [unknown, string, number | null][] = [
      [{ phase: "scanning", done: 0, total: 0 }, "Walking library folder…", 0],
      [{ phase: "scanning", done: 5, total: 10 }, "Scanning… 5 / 10 files", 10],
      [{ phase: "importing", done: 0, total: 0 }, "No changes to import — finishing up…", 0],
      [{ phase: "importing", done: 3, total: 4 }, "Importing… 3 / 4 changed songs", 4],
    ];
    for (const [payload, text, total] of steps) {
      rig.fire("scan-progress", payload);
      expect(rig.page.scanStatus.value).toBe(text);
      expect(rig.page.progress.value?.total).toBe(total);
    }
    const before = rig.fake.argsOf("get_duplicate_groups_cmd").length;
    finish({ songs_imported: 3, total_songs: 40, warning: null });
    await done;
    expect(rig.fake.argsOf("scan_library_cmd")[0].libraryPath).toBe("/new");
    expect(rig.fake.argsOf("start_library_watcher")[0].libraryPath).toBe("/new");
    expect(rig.page.scanStatus.value).toBe("Imported 3 songs");
    expect(rig.page.songCount.value).toBe(12); // the reloaded count wins over the scan's figure
    expect(rig.page.progress.value).toBeNull();
    expect(rig.page.scanning.value).toBe(false);
    expect(rig.fake.argsOf("get_duplicate_groups_cmd").length).toBe(before + 1);
    expect(rig.changed).toBe(1);
  });

  it("ignores progress it did not start, and words warnings, watcher failures and errors", async () => {
    rig = await openPage((f) =>
      f.on("scan_library_cmd", { songs_imported: 0, total_songs: 9, warning: "Most files are gone" }),
    );
    rig.fire("scan-progress", { phase: "scanning", done: 1, total: 2 });
    expect(rig.page.scanStatus.value).toBe("");
    expect(rig.page.progress.value).toBeNull();
    rig.folders.push("/lib");
    await rig.page.chooseFolder();
    expect(rig.page.scanStatus.value).toBe("⚠ Most files are gone");
    expect(rig.fake.names()).not.toContain("start_library_watcher");

    rig.fake
      .on("scan_library_cmd", { songs_imported: 1, total_songs: 9, warning: null })
      .fail("start_library_watcher", "inotify limit reached");
    rig.folders.push("/lib");
    await rig.page.chooseFolder();
    expect(rig.page.scanStatus.value).toBe(
      "Imported 1 songs — but the folder watcher could not start: inotify limit reached",
    );

    rig.fake.fail("scan_library_cmd", "Library path is not a directory: /nope");
    rig.folders.push("/nope");
    await rig.page.chooseFolder();
    expect(rig.page.scanStatus.value).toBe("Error: Library path is not a directory: /nope");
    expect(rig.page.scanning.value).toBe(false);
    expect(rig.changed).toBe(2);
  });

  it("shows what a scan started elsewhere changed once it is done", async () => {
    rig = await openPage();
    expect(rig.page.songCount.value).toBe(12);
    rig.fake.on("get_song_count_cmd", 21).on("get_unparsed_songs_cmd", [song(4, { artist: "", title: "" })]);
    rig.fire("scan-progress", { phase: "importing", done: 2, total: 21 });
    await settle();
    expect(rig.page.songCount.value).toBe(12);
    rig.fire("scan-progress", { phase: "done", done: 21, total: 21 });
    await settle();
    expect(rig.page.songCount.value).toBe(21);
    expect(rig.page.unparsed.value.map((s) => s.id)).toEqual([4]);
    expect(rig.page.scanStatus.value).toBe("");
    expect(rig.changed).toBe(0);
  });

  it("asks before a rescan and rescans in mode if-running", async () => {
    rig = await openPage((f) =>
      f.on("scan_library_cmd", { songs_imported: 0, total_songs: 12, warning: null }).on("start_library_watcher", null),
    );
    rig.page.rescan();
    expect(rig.page.confirmation.value).toMatchObject({
      title: "Rescan the whole library?",
      body: "New and changed files are picked up; nothing is deleted.",
      goLabel: "Rescan",
    });
    expect(rig.fake.names()).not.toContain("scan_library_cmd");
    await rig.page.runConfirmation();
    const names = rig.fake.names();
    expect(names.indexOf("get_library_watcher_status", names.indexOf("get_library_path_cmd") + 1)).toBeLessThan(
      names.indexOf("scan_library_cmd"),
    );
    expect(rig.fake.argsOf("start_library_watcher")[0].libraryPath).toBe("/lib");
  });

  it("says so when the rescan after a cleanup cannot read the library folder", async () => {
    rig = await openPage();
    rig.fake.fail("get_library_path_cmd", "database is locked");
    await rig.page.maintenanceRescan();
    expect(rig.page.message.value).toBe(
      "Couldn't read the library folder, so the library was not rescanned: database is locked",
    );
    expect(rig.fake.names()).not.toContain("scan_library_cmd");
  });
});

describe("the watcher and relink", () => {
  it("toggles the watcher and clears the message after 4 s", async () => {
    rig = await openPage((f) => f.on("stop_library_watcher", null).on("start_library_watcher", null));
    await rig.page.toggleWatcher();
    expect(rig.page.message.value).toBe("Library file watcher stopped.");
    vi.advanceTimersByTime(4000);
    expect(rig.page.message.value).toBe("");
    rig.fake.on("get_library_watcher_status", { running: false, library_path: "/lib" });
    await rig.page.refresh();
    await rig.page.toggleWatcher();
    expect(rig.fake.argsOf("start_library_watcher")[0].libraryPath).toBe("/lib");
    expect(rig.page.message.value).toBe("Library file watcher started.");
    rig.fake.on("get_library_watcher_status", { running: false, library_path: null }).on("get_library_path_cmd", null);
    await rig.page.refresh();
    await rig.page.toggleWatcher();
    expect(rig.page.message.value).toBe("No library path configured to watch.");
    rig.fake.on("get_library_path_cmd", "/lib").fail("start_library_watcher", "no such folder");
    await rig.page.toggleWatcher();
    expect(rig.page.message.value).toBe("Watcher error: no such folder");
  });

  it.each([
    [{ sampled: 0, matched: 0 }, "Library relinked to /moved."],
    [{ sampled: 1500, matched: 1234 }, "Library relinked to /moved — 1,234 of 1,500 sampled files found."],
  ])("relinks (%j)", async (answer, text) => {
    rig = await openPage((f) => f.on("relink_library_root", answer));
    rig.folders.push("/moved");
    await rig.page.relink();
    expect(rig.fake.argsOf("relink_library_root")[0].newRoot).toBe("/moved");
    expect(rig.page.message.value).toBe(text);
    vi.advanceTimersByTime(6000);
    expect(rig.page.message.value).toBe("");
  });

  it("shows a refused relink", async () => {
    rig = await openPage((f) =>
      f.fail("relink_library_root", "That folder contains none of your catalog's files (3 checked)"),
    );
    rig.folders.push("/elsewhere");
    await rig.page.relink();
    expect(rig.page.message.value).toBe("Relink failed: That folder contains none of your catalog's files (3 checked)");
  });
});

describe("brand priority", () => {
  const codes = () => rig.page.brands.value.map((b) => `${b.manufacturer_code}${b.preference_order}`);

  it("adds upper-cased codes, refuses one that differs only in case, and moves rows", async () => {
    rig = await openPage();
    rig.page.brandInput.value = " zm ";
    rig.page.addBrand();
    expect(codes()).toEqual(["SC0", "KV1", "ZM2"]);
    expect(rig.page.brands.value[2].id).toBe(-1);
    expect(rig.page.brandInput.value).toBe("");
    expect(rig.page.brandsChanged.value).toBe(true);
    rig.page.brandInput.value = "kv";
    rig.page.addBrand();
    expect(rig.page.message.value).toBe("Manufacturer already exists in preferences.");
    expect(codes()).toEqual(["SC0", "KV1", "ZM2"]);
    rig.page.moveBrand(2, 0);
    expect(codes()).toEqual(["ZM0", "SC1", "KV2"]);
    rig.page.moveBrand(0, 1);
    expect(codes()).toEqual(["SC0", "ZM1", "KV2"]);
    rig.page.removeBrand(1);
    expect(codes()).toEqual(["SC0", "KV1"]);
  });

  it("drags a row onto another and saves the order with positions from 0", async () => {
    rig = await openPage((f) => f.on("set_manufacturer_prefs_cmd", null));
    rig.page.brandInput.value = "ZM";
    rig.page.addBrand();
    rig.page.dragFrom.value = 2;
    rig.page.dragOver.value = 0;
    rig.page.dropBrand(0);
    expect(rig.page.dragOver.value).toBeNull();
    expect(codes()).toEqual(["ZM0", "SC1", "KV2"]);
    let sawSaving = "";
    rig.fake.on("set_manufacturer_prefs_cmd", () => void (sawSaving = rig.page.message.value));
    await rig.page.saveBrands();
    expect(sawSaving).toBe("Saving — recalculating default versions across the library…");
    expect(rig.fake.argsOf("set_manufacturer_prefs_cmd")[0].prefs).toEqual([
      ["ZM", 0],
      ["SC", 1],
      ["KV", 2],
    ]);
    expect(rig.page.brandsChanged.value).toBe(false);
    expect(rig.page.message.value).toBe("Manufacturer preferences saved.");
    vi.advanceTimersByTime(3000);
    expect(rig.page.message.value).toBe("");
  });

  it("reverts to the stored list and shows a failed save", async () => {
    rig = await openPage((f) => f.fail("set_manufacturer_prefs_cmd", "database is locked"));
    rig.page.moveBrand(1, 0);
    await rig.page.saveBrands();
    expect(rig.page.message.value).toBe("Error: database is locked");
    expect(rig.page.brandsChanged.value).toBe(true);
    await rig.page.revertBrands();
    expect(codes()).toEqual(["SC0", "KV1"]);
    expect(rig.page.brandsChanged.value).toBe(false);
  });
});

describe("duplicate groups and versions", () => {
  const groups = Array.from({ length: 450 }, (_, i) => ({
    version_group_id: i + 1,
    artist: i % 2 ? "ABBA" : "Queen",
    title: `T${i}`,
  }));

  it("filters, pages by 200 and resets the count on a new filter", async () => {
    rig = await openPage((f) => f.on("get_duplicate_groups_cmd", groups));
    expect(rig.page.visibleGroups()).toMatchObject({ matching: 450 });
    expect(rig.page.visibleGroups().shown).toHaveLength(200);
    rig.page.showMoreGroups();
    rig.page.showMoreGroups();
    expect(rig.page.visibleGroups().shown).toHaveLength(450);
    rig.page.setGroupFilter("  QUEEN ");
    expect(rig.page.groupsShown.value).toBe(200);
    expect(rig.page.visibleGroups()).toMatchObject({ matching: 225 });
    rig.page.setGroupFilter("t449");
    expect(rig.page.visibleGroups().shown.map((g) => g.title)).toEqual(["T449"]);
  });

  it("loads a group's versions, highlights for 1.8 s and makes a version the default", async () => {
    rig = await openPage((f) =>
      f.on("get_song_versions_cmd", [song(1), song(2)]).on("override_song_version_cmd", null),
    );
    await rig.page.selectGroup({ version_group_id: 7, artist: "ABBA", title: "Waterloo" });
    expect(rig.fake.argsOf("get_song_versions_cmd")[0].versionGroupId).toBe(7);
    expect(rig.page.selected.value).toMatchObject({ id: 7, label: "ABBA - Waterloo" });
    expect(rig.page.selected.value?.versions.map((v) => v.id)).toEqual([1, 2]);
    expect(rig.page.highlight.value).toBe(true);
    vi.advanceTimersByTime(1800);
    expect(rig.page.highlight.value).toBe(false);
    rig.fake.on("get_song_versions_cmd", [
      song(1, { is_default_version: false }),
      song(2, { is_default_version: true }),
    ]);
    await rig.page.makeDefault(song(2));
    expect(rig.fake.argsOf("override_song_version_cmd")[0].songId).toBe(2);
    expect(rig.page.message.value).toBe("Default version override updated — queued copies switch too.");
    expect(rig.page.selected.value?.versions.map((v) => rig.page.isDefault(v))).toEqual([false, true]);
  });

  it("keeps the version menu inside the window", async () => {
    rig = await openPage();
    rig.page.openVersionMenu(song(2), 1200, 700, 1280, 800);
    expect(rig.page.versionMenu.value).toMatchObject({ x: 1000, y: 580 });
    rig.page.openVersionMenu(song(2), 30, 40, 1280, 800);
    expect(rig.page.versionMenu.value).toMatchObject({ x: 30, y: 40 });
  });

  it("renames one file from the dialog and shows a refusal", async () => {
    rig = await openPage((f) =>
      f.on("get_song_versions_cmd", [song(1), song(2)]).on("rename_song_file_to_cmd", "SC-9 - ABBA - Waterloo.mp4"),
    );
    await rig.page.selectGroup({ version_group_id: 7, artist: "ABBA", title: "Waterloo" });
    rig.page.openVersionMenu(song(2), 10, 10, 1280, 800);
    rig.page.openRename(song(2));
    expect(rig.page.versionMenu.value).toBeNull();
    expect(rig.page.renameDialog.value?.name).toBe("KV - ABBA - Song 2.mp4");
    rig.page.renameDialog.value = { song: song(2), name: "   " };
    await rig.page.confirmRename();
    expect(rig.fake.names()).not.toContain("rename_song_file_to_cmd");
    rig.page.renameDialog.value = { song: song(2), name: "SC-9 - ABBA - Waterloo" };
    const loads = rig.fake.argsOf("get_song_versions_cmd").length;
    await rig.page.confirmRename();
    expect(rig.fake.argsOf("rename_song_file_to_cmd")[0]).toMatchObject({
      songId: 2,
      newName: "SC-9 - ABBA - Waterloo",
    });
    expect(rig.page.message.value).toBe(
      'Renamed to "SC-9 - ABBA - Waterloo.mp4" — metadata re-read from the new name.',
    );
    expect(rig.fake.argsOf("get_song_versions_cmd").length).toBe(loads + 1);
    vi.advanceTimersByTime(4000);
    expect(rig.page.message.value).toBe("");
    rig.fake.fail("rename_song_file_to_cmd", "A file of that name already exists");
    rig.page.openRename(song(2));
    await rig.page.confirmRename();
    expect(rig.page.message.value).toBe("Rename: A file of that name already exists");
  });

  it("quarantines one file, drops it from the unparsed list and closes its editor", async () => {
    const junk = song(5, { artist: "", title: "", filename: "junk.zip" });
    rig = await openPage((f) =>
      f
        .on("get_unparsed_songs_cmd", [junk])
        .on("quarantine_song_cmd", "/lib/Quarantine/junk.zip")
        .on("suggest_song_metadata_cmd", { artist: "", title: "", manufacturer_code: "", source: "" }),
    );
    await rig.page.openEditor(junk, "unparsed");
    rig.page.openQuarantine(junk);
    expect(rig.page.quarantineDialog.value?.id).toBe(5);
    let during = "";
    rig.fake.on("quarantine_song_cmd", () => ((during = rig.page.message.value), "/lib/Quarantine/junk.zip"));
    rig.fake.on("get_unparsed_songs_cmd", []);
    await rig.page.confirmQuarantine();
    expect(during).toBe('Moving "junk.zip" to quarantine…');
    expect(rig.page.message.value).toBe("Quarantined — moved to /lib/Quarantine/junk.zip. Nothing was deleted.");
    expect(rig.page.unparsed.value).toEqual([]);
    expect(rig.page.editor.value).toBeNull();
    vi.advanceTimersByTime(6000);
    expect(rig.page.message.value).toBe("");
    rig.fake.fail("quarantine_song_cmd", "Song not found: 5");
    rig.page.openQuarantine(junk);
    await rig.page.confirmQuarantine();
    expect(rig.page.message.value).toBe("Quarantine: Song not found: 5");
  });
});

describe("the headphone preview", () => {
  it("starts at the key, polls every second until it ends, and restarts on a key change", async () => {
    let playing = true;
    rig = await openPage((f) =>
      f
        .on("preview_start", false)
        .on("preview_show_window", true)
        .on("preview_stop", null)
        .on("preview_status", () => ({ playing, error: playing ? null : "decoder gave up", file: "/lib/2.mp4" })),
    );
    await rig.page.setPreviewKey(1.5);
    await rig.page.togglePreview(song(2));
    expect(rig.fake.argsOf("preview_start")[0]).toMatchObject({ filePath: "/lib/2.mp4", pitch: 1.5 });
    expect(rig.page.previewing.value).toBe("/lib/2.mp4");
    await rig.page.setPreviewKey(-2);
    expect(rig.fake.argsOf("preview_start")[1]).toMatchObject({ filePath: "/lib/2.mp4", pitch: -2 });
    await vi.advanceTimersByTimeAsync(1000);
    expect(rig.page.previewing.value).toBe("/lib/2.mp4");
    playing = false;
    await vi.advanceTimersByTimeAsync(1000);
    expect(rig.page.previewing.value).toBeNull();
    expect(rig.page.previewMessage.value).toBe("decoder gave up");
    const polls = rig.fake.argsOf("preview_status").length;
    await vi.advanceTimersByTimeAsync(3000);
    expect(rig.fake.argsOf("preview_status").length).toBe(polls);
  });

  it("asks one question at a time, and a late answer for a replaced preview does not end the next", async () => {
    const answers: ((v: unknown) => void)[] = [];
    rig = await openPage((f) =>
      f
        .on("preview_start", false)
        .on("preview_show_window", true)
        .on("preview_stop", null)
        .on("preview_status", () => new Promise((r) => answers.push(r))),
    );
    await rig.page.togglePreview(song(2));
    await vi.advanceTimersByTimeAsync(5000);
    expect(answers).toHaveLength(1);
    await rig.page.togglePreview(song(3));
    answers.shift()!({ playing: false, error: "ended" });
    await settle();
    expect([rig.page.previewing.value, rig.page.previewMessage.value]).toEqual(["/lib/3.mp4", ""]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(answers).toHaveLength(1);
    answers.shift()!({ playing: false, error: "decoder gave up" });
    await settle();
    expect([rig.page.previewing.value, rig.page.previewMessage.value]).toEqual([null, "decoder gave up"]);
  });

  it("says when the preview is silent and when its window could not open", async () => {
    rig = await openPage((f) =>
      f
        .on("preview_start", true)
        .on("preview_show_window", true)
        .on("preview_status", { playing: true })
        .on("preview_stop", null),
    );
    await rig.page.togglePreview(song(2));
    expect(rig.page.previewMessage.value).toBe(
      "🔇 Silent preview — the headphone cue is off or shares an output with karaoke/Lullmix, so only the video window plays.",
    );
    rig.fire("preview-window-error", "no display");
    expect(rig.page.previewMessage.value).toBe("Preview is running but its window could not open: no display");
    await rig.page.togglePreview(song(2));
    expect(rig.fake.names()).toContain("preview_stop");
    expect(rig.page.previewing.value).toBeNull();
  });
});

describe("the song editor", () => {
  const blank = song(9, { artist: "", title: "", manufacturer_code: "", filename: "sc1234-05 queen bohemian.mp3" });

  it.each([
    [
      { artist: "Queen", title: "Bohemian Rhapsody", manufacturer_code: "SC", source: "known-artist" },
      "Queen",
      "Bohemian Rhapsody",
      "SC",
      'Best guess — "Queen" matched an artist already in your catalog. Confirm or correct.',
    ],
    [
      { artist: "Qeen", title: "Bohemian", manufacturer_code: "", source: "filename" },
      "Qeen",
      "Bohemian",
      "",
      "Best guess from the filename — confirm or correct.",
    ],
    [
      { artist: "", title: "Queen Bohemian", manufacturer_code: "SC", source: "" },
      "",
      "Queen Bohemian",
      "SC",
      "Cleaned the filename up, but couldn't split artist from title — fill in the artist.",
    ],
    [{ artist: "", title: "", manufacturer_code: "", source: "" }, "", "", "", ""],
  ])("fills from the suggestion %j", async (suggestion, artist, title, brand, note) => {
    rig = await openPage((f) => f.on("suggest_song_metadata_cmd", suggestion));
    await rig.page.openEditor(blank, "unparsed");
    expect(rig.fake.argsOf("suggest_song_metadata_cmd")[0].songId).toBe(9);
    expect(rig.page.editor.value).toMatchObject({ id: 9, artist, title, brand, note, rename: true });
  });

  it("keeps a typed brand, asks nothing for a parsed song and drops a late suggestion", async () => {
    let answer: (v: unknown) => void = () => undefined;
    rig = await openPage((f) => f.on("suggest_song_metadata_cmd", () => new Promise((r) => (answer = r))));
    const first = rig.page.openEditor(blank, "unparsed");
    await settle();
    await rig.page.openEditor(song(3), "search");
    answer({ artist: "Queen", title: "Bohemian Rhapsody", manufacturer_code: "SC", source: "known-artist" });
    await first;
    expect(rig.page.editor.value).toMatchObject({ id: 3, artist: "ABBA", title: "Song 3", brand: "KV", note: "" });
    expect(rig.fake.argsOf("suggest_song_metadata_cmd")).toHaveLength(1);
    rig.fake.on("suggest_song_metadata_cmd", { artist: "Queen", title: "X", manufacturer_code: "SC", source: "" });
    await rig.page.openEditor({ ...blank, manufacturer_code: "ZM" }, "unparsed");
    expect(rig.page.editor.value?.brand).toBe("ZM");
  });

  it("requires artist and title, saves trimmed fields and renames the file", async () => {
    rig = await openPage((f) =>
      f
        .on("suggest_song_metadata_cmd", { artist: "", title: "", manufacturer_code: "", source: "" })
        .on("update_song_metadata_cmd", null)
        .on("rename_song_file_cmd", "SC - Queen - Bohemian Rhapsody.mp3"),
    );
    await rig.page.openEditor(blank, "unparsed");
    rig.page.editField("artist", "  Queen ");
    await rig.page.saveEditor();
    expect(rig.page.message.value).toBe("Artist and title are both required.");
    expect(rig.fake.names()).not.toContain("update_song_metadata_cmd");
    rig.page.editField("title", " Bohemian Rhapsody ");
    rig.page.editField("brand", " SC ");
    const groupLoads = rig.fake.argsOf("get_duplicate_groups_cmd").length;
    await rig.page.saveEditor();
    expect(rig.fake.argsOf("update_song_metadata_cmd")[0]).toMatchObject({
      songId: 9,
      artist: "Queen",
      title: "Bohemian Rhapsody",
      manufacturerCode: "SC",
    });
    expect(rig.fake.argsOf("rename_song_file_cmd")[0].songId).toBe(9);
    expect(rig.page.message.value).toBe('Song fixed and file renamed to "SC - Queen - Bohemian Rhapsody.mp3".');
    expect(rig.page.editor.value).toBeNull();
    expect(rig.fake.argsOf("get_duplicate_groups_cmd").length).toBe(groupLoads + 1);
    vi.advanceTimersByTime(6000);
    expect(rig.page.message.value).toBe("");
  });

  it.each([
    [false, null, "Song fixed — it now searches and dedupes under the corrected name."],
    [true, "permission denied", "Metadata saved, but the file rename failed: permission denied"],
  ])("words a save with rename %s (failure %s)", async (rename, failure, text) => {
    rig = await openPage((f) => {
      f.on("update_song_metadata_cmd", null).on("rename_song_file_cmd", "x.mp3");
      if (failure) f.fail("rename_song_file_cmd", failure);
    });
    await rig.page.openEditor(song(3), "search");
    rig.page.editField("rename", rename);
    await rig.page.saveEditor();
    expect(rig.fake.names().includes("rename_song_file_cmd")).toBe(rename);
    expect(rig.page.message.value).toBe(text);
  });

  it("shows a refused save and keeps the editor open", async () => {
    rig = await openPage((f) => f.fail("update_song_metadata_cmd", "Song not found: 3"));
    await rig.page.openEditor(song(3), "search");
    await rig.page.saveEditor();
    expect(rig.page.message.value).toBe("Error: Song not found: 3");
    expect(rig.page.editor.value).toMatchObject({ id: 3, saving: false });
  });

  it("searches 250 ms after the last keystroke and lists each version once", async () => {
    rig = await openPage((f) =>
      f
        .on("search_songs_cmd", { songs: [song(1), song(4)], total_count: 2, page: 1, page_size: 25, has_more: false })
        .on("get_versions_for_song_cmd", (a: Record<string, unknown>) =>
          a.songId === 1
            ? [song(1), song(2)]
            : (() => {
                throw "gone";
              })(),
        ),
    );
    rig.page.setSearchQuery("a");
    await vi.advanceTimersByTimeAsync(300);
    expect(rig.fake.names()).not.toContain("search_songs_cmd");
    rig.page.setSearchQuery("ab");
    await vi.advanceTimersByTimeAsync(200);
    rig.page.setSearchQuery(" abba ");
    await vi.advanceTimersByTimeAsync(249);
    expect(rig.fake.names()).not.toContain("search_songs_cmd");
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(rig.fake.argsOf("search_songs_cmd")).toEqual([{ query: "abba", page: 1, pageSize: 25, page_size: 25 }]);
    expect(rig.page.searchResults.value.map((s) => s.id)).toEqual([1, 2, 4]);
    expect(rig.page.searching.value).toBe(false);
  });
});

describe("closing and opening again", () => {
  it("drops every pending timer and poll on closing, and works again once reopened", async () => {
    rig = await openPage((f) =>
      f
        .on("get_song_versions_cmd", [song(1), song(2)])
        .on("preview_start", false)
        .on("preview_show_window", true)
        .on("preview_stop", null)
        .on("preview_status", { playing: true })
        .on("search_songs_cmd", { songs: [song(1)], total_count: 1, page: 1, page_size: 25, has_more: false })
        .on("get_versions_for_song_cmd", [song(1)]),
    );
    await rig.page.selectGroup({ version_group_id: 7, artist: "ABBA", title: "Waterloo" });
    await rig.page.togglePreview(song(2));
    rig.page.setSearchQuery("abba");
    rig.page.say("Saved.", 3000);
    rig.page.close();
    const polls = rig.fake.argsOf("preview_status").length;
    await vi.advanceTimersByTimeAsync(5000);
    expect(rig.fake.names()).not.toContain("search_songs_cmd");
    expect(rig.fake.argsOf("preview_status").length).toBe(polls);
    expect([rig.page.message.value, rig.page.highlight.value]).toEqual(["Saved.", true]);

    await rig.page.open();
    rig.page.setSearchQuery("abba");
    await vi.advanceTimersByTimeAsync(250);
    expect(rig.fake.argsOf("search_songs_cmd")).toHaveLength(1);
    await rig.page.togglePreview(song(3));
    rig.fake.on("preview_status", { playing: false, error: "decoder gave up" });
    await vi.advanceTimersByTimeAsync(1000);
    expect([rig.page.previewing.value, rig.page.previewMessage.value]).toEqual([null, "decoder gave up"]);
  });
});
