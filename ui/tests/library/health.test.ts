// The library page's health cards with the fake bridge: each bulk action asks first, calls its
// command with everything (not only what is shown), rescans where it moves files, and words
// the outcome; failed checks become health lines.
import { describe, expect, it, vi } from "vitest";
import { cleanupSummary } from "../../src/library/texts";
import { type Rig, openPage, song } from "./rig";
import { withPageTimers } from "../support/pageTimers";

let rig: Rig;
withPageTimers(() => rig?.page.close());

const confirmText = () => {
  const c = rig.page.confirmation.value!;
  return [c.title, c.body, c.goLabel];
};

// Runs the armed confirmation and records each status message on the way.
async function go(): Promise<string[]> {
  const seen: string[] = [];
  const stop = rig.page.message.subscribe((m) => m && seen.push(m));
  await rig.page.runConfirmation();
  stop();
  return seen;
}

describe("health loading", () => {
  it("turns each failed check into a line with its label", async () => {
    rig = await openPage((f) =>
      f.fail("get_library_stats_cmd", "no such table: songs").fail("get_artist_variants_cmd", "busy"),
    );
    expect(rig.page.health.failures.value).toEqual(["Library stats: no such table: songs", "Artist variants: busy"]);
    rig.fake
      .on("get_library_stats_cmd", {
        total_songs: 1,
        distinct_artists: 1,
        duplicate_groups: 0,
        unparsed: 0,
        brands: [],
      })
      .on("get_artist_variants_cmd", { clusters: [], total: 0 });
    await rig.page.refresh();
    expect(rig.page.health.failures.value).toEqual([]);
  });
});

describe("missing files", () => {
  const missing = Array.from({ length: 250 }, (_, i) => song(i + 1));

  it("removes all of them, not only the 200 shown, after asking", async () => {
    rig = await openPage((f) => f.on("get_missing_files_cmd", missing).on("remove_songs_from_catalog_cmd", 250));
    rig.page.health.removeAllMissing();
    expect(confirmText()).toEqual([
      "Remove 250 missing entries from the catalog?",
      "Only the catalog entries are removed — no file on disk is ever touched.",
      "Remove them",
    ]);
    expect(rig.fake.names()).not.toContain("remove_songs_from_catalog_cmd");
    await go();
    expect(rig.fake.argsOf("remove_songs_from_catalog_cmd")[0].songIds).toHaveLength(250);
    expect(rig.page.message.value).toBe(
      "250 missing entries removed from the catalog (files on disk are never touched).",
    );
    vi.advanceTimersByTime(5000);
    expect(rig.page.message.value).toBe("");
  });

  it("removes one at once and words the singular", async () => {
    rig = await openPage((f) => f.on("get_missing_files_cmd", [song(4)]).on("remove_songs_from_catalog_cmd", 1));
    await rig.page.health.removeMissing([4]);
    expect(rig.page.confirmation.value).toBeNull();
    expect(rig.fake.argsOf("remove_songs_from_catalog_cmd")[0].songIds).toEqual([4]);
    expect(rig.page.message.value).toBe("1 missing entry removed from the catalog (files on disk are never touched).");
  });
});

describe("the zip audit", () => {
  it("lists damaged zips, quarantines them as corrupt and rescans", async () => {
    rig = await openPage((f) =>
      f
        .on("audit_library_cmd", [
          { filepath: "a/bad.zip", reason: "not a zip archive" },
          { filepath: "b/worse.zip", reason: "truncated" },
        ])
        .on("quarantine_files_cmd", { moved: ["a/bad.zip"], skipped: ["b/worse.zip"] })
        .on("scan_library_cmd", { songs_imported: 0, total_songs: 10, warning: null })
        .on("start_library_watcher", null),
    );
    await rig.page.health.runAudit();
    expect(rig.page.health.audit.value).toHaveLength(2);
    rig.page.health.quarantineFlagged();
    expect(confirmText()).toEqual([
      "Move 2 files to Quarantine?",
      "Every flagged file moves to the library's Quarantine folder and leaves the catalog, then the library rescans. Nothing is deleted.",
      "Quarantine them",
    ]);
    const seen = await go();
    expect(rig.fake.argsOf("quarantine_files_cmd")[0]).toMatchObject({
      relPaths: ["a/bad.zip", "b/worse.zip"],
      reason: "corrupt",
    });
    expect(seen.slice(0, 2)).toEqual([
      "Moving flagged files to quarantine…",
      "1 file(s) quarantined, 1 skipped — rescanning…",
    ]);
    expect(rig.fake.argsOf("scan_library_cmd")[0].libraryPath).toBe("/lib");
    expect(rig.page.health.audit.value).toBeNull();
    expect(rig.page.message.value).toBe(
      "Quarantine and rescan complete. Deleted nothing — review the Quarantine folder.",
    );
    expect(rig.page.busy.value).toBe(false);
  });

  it.each([
    [[], null, "Every zip opened cleanly"],
    [
      null,
      "No karaoke library folder is set — scan the library first",
      "Audit error: No karaoke library folder is set — scan the library first",
    ],
  ])("answers %j / %s", async (answer, failure, text) => {
    rig = await openPage((f) => (failure ? f.fail("audit_library_cmd", failure) : f.on("audit_library_cmd", answer)));
    await rig.page.health.runAudit();
    if (failure) expect(rig.page.message.value).toBe(text);
    else expect(rig.page.health.audit.value).toEqual([]);
  });
});

describe("redundant copies", () => {
  it("quarantines every redundant copy in the library, also those of clusters not sent", async () => {
    rig = await openPage((f) =>
      f
        .on("get_exact_duplicates_cmd", { clusters: [[song(1), song(2)]], total_clusters: 3, total_extra_copies: 4 })
        .on("get_redundant_extra_paths_cmd", ["2.mp4", "x/3.mp4", "y/4.mp4", "y/5.mp4"])
        .on("quarantine_files_cmd", { moved: ["2.mp4", "x/3.mp4", "y/4.mp4", "y/5.mp4"], skipped: [] })
        .on("scan_library_cmd", { songs_imported: 0, total_songs: 8, warning: null })
        .on("start_library_watcher", null),
    );
    rig.page.health.quarantineExtras();
    expect(confirmText()).toEqual([
      "Move 4 files to Quarantine?",
      "One copy of each song is kept; every redundant extra moves to the library's Quarantine folder, then the library rescans. Nothing is deleted.",
      "Quarantine extras",
    ]);
    const seen = await go();
    expect(rig.fake.argsOf("quarantine_files_cmd")[0]).toMatchObject({
      relPaths: ["2.mp4", "x/3.mp4", "y/4.mp4", "y/5.mp4"],
      reason: "duplicates",
    });
    expect(seen).toContain("4 redundant copies quarantined — rescanning…");
    expect(rig.page.message.value).toBe("Done. Nothing was deleted — review the Quarantine folder.");
  });
});

describe("duplicate spellings and artist variants", () => {
  const pair = {
    artist: "Queen",
    title_a: "Bohemian Rhapsody",
    count_a: 2,
    ids_a: [1, 2],
    title_b: "Bohemian Rapsody",
    count_b: 1,
    ids_b: [3],
  };

  it("merges a pair under the typed title and words failed renames", async () => {
    rig = await openPage((f) =>
      f
        .on("get_near_duplicates_cmd", { pairs: [pair], total: 5 })
        .on("merge_near_duplicate_cmd", { retitled: 3, renamed: 2, rename_errors: ["locked: 3.mp4"] }),
    );
    const key = rig.page.health.pairKey(pair);
    expect(rig.page.health.mergeTitles.value[key]).toBe("Bohemian Rhapsody");
    rig.page.health.mergeTitles.value = { [key]: "  " };
    rig.page.health.mergePair(pair);
    expect(rig.page.message.value).toBe("Type the title the merged song should use.");
    expect(rig.page.confirmation.value).toBeNull();
    rig.page.health.mergeTitles.value = { [key]: " Bohemian Rhapsody " };
    rig.page.health.mergePair(pair);
    expect(confirmText()).toEqual([
      'Merge 3 files as "Bohemian Rhapsody"?',
      "All 3 will be retitled under Queen and renamed on disk to match.",
      "Merge & rename",
    ]);
    await go();
    expect(rig.fake.argsOf("merge_near_duplicate_cmd")[0]).toMatchObject({
      songIds: [1, 2, 3],
      artist: "Queen",
      title: "Bohemian Rhapsody",
      renameFiles: true,
    });
    expect(rig.page.message.value).toBe(
      'Merged as "Bohemian Rhapsody" — 3 song(s) retitled, 2 file(s) renamed; 1 rename(s) failed: locked: 3.mp4',
    );
    vi.advanceTimersByTime(11_000);
    expect(rig.page.message.value).not.toBe("");
    vi.advanceTimersByTime(1000);
    expect(rig.page.message.value).toBe("");
  });

  it("dismisses a pair without asking and never counts below 0", async () => {
    rig = await openPage((f) =>
      f.on("get_near_duplicates_cmd", { pairs: [pair], total: 0 }).on("dismiss_near_duplicate_cmd", null),
    );
    await rig.page.health.dismissPair(rig.page.health.near.value.pairs[0]);
    expect(rig.fake.argsOf("dismiss_near_duplicate_cmd")[0]).toMatchObject({
      artist: "Queen",
      titleA: "Bohemian Rhapsody",
      titleB: "Bohemian Rapsody",
    });
    expect(rig.page.health.near.value).toEqual({ pairs: [], total: 0 });
    expect(rig.page.message.value).toBe('Noted — "Bohemian Rhapsody" and "Bohemian Rapsody" stay separate songs.');
  });

  it("consolidates the other spellings one by one under the chosen one", async () => {
    const variants = [
      ["The Beatles", 12],
      ["Beatles", 3],
      ["Beatles, The", 1],
    ];
    rig = await openPage((f) =>
      f
        .on("get_artist_variants_cmd", { clusters: [{ variants }], total: 1 })
        .on("rename_artist_cmd", (a: Record<string, unknown>) => ({
          retitled: a.fromArtist === "The Beatles" ? 12 : 1,
          renamed: 1,
          rename_errors: [],
        })),
    );
    expect(rig.page.health.chosenSpelling.value).toEqual(["The Beatles"]);
    rig.page.health.chosenSpelling.value = ["Beatles"];
    rig.page.health.consolidate(0);
    expect(confirmText()).toEqual([
      'Consolidate 13 songs under "Beatles"?',
      "Songs under the other spellings are re-attributed to this artist and their files renamed on disk to match.",
      "Consolidate",
    ]);
    await go();
    expect(rig.fake.argsOf("rename_artist_cmd").map((a) => [a.fromArtist, a.toArtist, a.renameFiles])).toEqual([
      ["The Beatles", "Beatles", true],
      ["Beatles, The", "Beatles", true],
    ]);
    expect(rig.page.message.value).toBe('13 song(s) consolidated under "Beatles", 2 file(s) renamed.');
  });
});

describe("the loose-file cleanup", () => {
  const preview = {
    zipped: ["a.mp3"],
    moved: ["b.mp3", "c.mp3"],
    skipped: [],
    moved_dir: "/lib/Quarantine/loose",
    dry_run: true,
    library_path: "/lib",
  };

  it("previews, asks, runs and rescans the result's folder", async () => {
    rig = await openPage((f) =>
      f
        .on("cleanup_loose_files_cmd", (a: Record<string, unknown>) =>
          a.dryRun ? preview : { ...preview, dry_run: false, library_path: "/lib2" },
        )
        .on("scan_library_cmd", { songs_imported: 1, total_songs: 9, warning: null })
        .on("start_library_watcher", null),
    );
    expect(rig.page.health.canRunCleanup()).toBe(false);
    await rig.page.health.previewCleanup();
    expect(cleanupSummary(rig.page.health.cleanup.value!)).toBe("Preview: 1 pair to zip, 2 bare MP3s to move out");
    expect(rig.page.health.canRunCleanup()).toBe(true);
    rig.page.health.runCleanup();
    expect(confirmText()).toEqual([
      "Clean up 3 loose file groups?",
      "1 MP3+CDG pair will be zipped and 2 bare MP3s moved out of the library (nothing is deleted), then the library rescans.",
      "Run cleanup",
    ]);
    const seen = await go();
    expect(rig.fake.argsOf("cleanup_loose_files_cmd").map((a) => a.dryRun)).toEqual([true, false]);
    expect(seen.slice(0, 2)).toEqual([
      "Cleaning up loose files…",
      "Cleanup done — rescanning the library to update the catalog…",
    ]);
    expect(rig.fake.argsOf("scan_library_cmd")[0].libraryPath).toBe("/lib2");
    expect(rig.page.message.value).toBe("Cleanup and rescan complete.");
    expect(cleanupSummary(rig.page.health.cleanup.value!)).toBe("Done: 1 pair zipped, 2 bare MP3s moved out");
  });

  it("words a clean library and a skip", () => {
    expect(cleanupSummary({ ...preview, zipped: [], moved: ["x"], skipped: ["y", "z"] })).toBe(
      "Preview: 0 pairs to zip, 1 bare MP3 to move out, 2 skipped",
    );
  });
});

describe("the songbook export", () => {
  it("saves to the chosen path and words the count or the failure", async () => {
    rig = await openPage((f) => f.on("export_songbook_cmd", 1234));
    rig.saves.push("/tmp/songbook.csv");
    await rig.page.health.exportSongbook();
    expect(rig.fake.argsOf("export_songbook_cmd")[0].path).toBe("/tmp/songbook.csv");
    expect(rig.page.message.value).toBe("Songbook exported: 1,234 songs.");
    await rig.page.health.exportSongbook();
    expect(rig.fake.argsOf("export_songbook_cmd")).toHaveLength(1);
    rig.fake.fail("export_songbook_cmd", "Permission denied");
    rig.saves.push("/root/x.csv");
    await rig.page.health.exportSongbook();
    expect(rig.page.message.value).toBe("Export error: Permission denied");
  });
});
