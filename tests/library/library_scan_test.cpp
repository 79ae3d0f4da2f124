/*
 * Runs whole scans over small libraries on disk and checks what they leave in the catalog, which
 * progress events they send and what they report back. A scan walks the folder, parses the names,
 * then imports changed files and prunes rows whose files are gone, and the tests step in between
 * these stages through a replacement walker, an event sink that acts at a chosen event, or a stop
 * flag. Other writers are imitated by a second connection to the same catalog file. Several tests
 * scan twice on purpose, because the brand order one scan adds takes effect in the next.
 */
#include "library/library_scan.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "catalog/song_queries.hpp"
#include "catalog/versions.hpp"
#include "library/library_paths.hpp"
#include "library/library_setting.hpp"
#include "library_fixture.hpp"

namespace orv::library {
namespace {

namespace fs = std::filesystem;
using testing::q_int;
using testing::q_text;
using testing::q_texts;

class LibraryScan : public testing::LibraryTest {
 protected:
  // An empty walker leaves the scan to its own folder walk. A failed scan throws, so the caller
  // can use the summary directly.
  ScanSummary scan_ok(const TreeWalker& walker = {}) {
    auto r = scan_and_import_library(events, db_path, library, walker);
    if (!r) throw std::runtime_error(r.error());
    return *r;
  }
  // "phase done/total" of every scan-progress event since the last call.
  std::vector<std::string> progress() {
    std::vector<std::string> out;
    // Taking the events also empties the sink, so a test that wants only a later scan's events
    // must call this after the earlier one.
    for (const auto& e : events.take()) {
      EXPECT_EQ(e.name, "scan-progress");
      out.push_back(e.payload["phase"].get<std::string>() + " " +
                    std::to_string(e.payload["done"].get<std::uint64_t>()) + "/" +
                    std::to_string(e.payload["total"].get<std::uint64_t>()));
    }
    return out;
  }
  // `n` catalog rows old/0.mp3 ..., the first `on_disk` of them also present as files.
  void catalog_with(int n, int on_disk) {
    for (int i = 0; i < n; ++i) {
      const std::string rel = "old/" + std::to_string(i) + ".mp3";
      // Size 1 equals the length of the "x" written below, so the files on disk count as unchanged
      // and only the pruning is tested.
      add_row(rel, "A", "T" + std::to_string(i), 1);
      if (i < on_disk) song(rel, "x");
    }
  }

  RecordingEventSink events;
};

TEST_F(LibraryScan, ImportsEveryMediaKindWithItsFields) {
  song("SC1234-05 - Marla Venn - Glass.mp3", "12345");
  song("SC1234-05 - Marla Venn - Glass.cdg");
  song("Pop/Orrin Pell - Rain.MP3");
  song("Pop/Orrin Pell - Rain.CDG");
  song("Pop/odd - one.mp3");
  // This spelling differs from the song's in more than the extension, so trying ".cdg" and ".CDG"
  // after the song's name would not find it.
  song("Pop/ODD - ONE.cDg");  // found by listing the folder
  song("Pop/Lonely - Song.mp3");
  song("Video/Clip.MKV");
  song("Track.ZIP");
  song("notes.txt");
  song("Stray.cdg");
  // The link is not imported: the six songs counted below are the four MP3 files, the video and
  // the zip.
  fs::create_symlink(library / "Pop/Lonely - Song.mp3", library / "Link - Song.mp3");

  const ScanSummary summary = scan_ok();
  EXPECT_EQ(nlohmann::ordered_json(summary).dump(),
            R"({"songs_imported":6,"total_songs":6,"warning":null})");
  EXPECT_EQ(progress(), (std::vector<std::string>{"scanning 0/6", "scanning 6/6", "importing 0/6",
                                                  "importing 6/6", "done 6/6"}));

  // Joins the columns into one string. The missing CD+G path needs `IFNULL`, since joining a NULL
  // in SQL would make the whole result NULL.
  auto row = [&](const std::string& filepath) {
    SQLite::Statement st(*db,
                         "SELECT artist || '|' || title || '|' || manufacturer_code || '|' || "
                         "disk_number || '|' || track_number || '|' || format || '|' || "
                         "IFNULL(cdg_path, '-') || '|' || file_size FROM songs WHERE filepath = ?");
    st.bind(1, filepath);
    return st.executeStep() ? st.getColumn(0).getString() : std::string("missing");
  };
  // "SC1234-05" splits into brand SC, disc 1234 and track 05, and the 5 at the end is the length
  // of "12345".
  EXPECT_EQ(row("SC1234-05 - Marla Venn - Glass.mp3"),
            "Marla Venn|Glass|SC|1234|05|mp3g|SC1234-05 - Marla Venn - Glass.cdg|5");
  EXPECT_EQ(row("Pop/Orrin Pell - Rain.MP3"),
            "Orrin Pell|Rain||||mp3g|Pop/Orrin Pell - Rain.CDG|1");
  EXPECT_EQ(row("Pop/odd - one.mp3"), "odd|one||||mp3g|Pop/ODD - ONE.cDg|1");
  EXPECT_EQ(row("Pop/Lonely - Song.mp3"), "Lonely|Song||||mp3g|-|1");
  EXPECT_EQ(row("Video/Clip.MKV"), "|Clip||||mkv|-|1");
  EXPECT_EQ(row("Track.ZIP"), "|Track||||mp3g|-|1");

  // The folder is saved, and the new brand joins the preference list.
  EXPECT_EQ(load_library_path(db_path), library);
  EXPECT_EQ(q_texts(*db, "SELECT manufacturer_code FROM manufacturer_pref"),
            std::vector<std::string>{"SC"});
}

TEST_F(LibraryScan, RescanWritesOnlyFilesWhoseSizeChanged) {
  song("Marla Venn - Glass.mp3", "1");
  song("Orrin Pell - Rain.mp3", "1");
  scan_ok();
  // Drops the first scan's events, so that the next check sees the rescan alone.
  progress();
  // Marks that a rewrite would undo: an unchanged file keeps every column.
  db->exec("UPDATE songs SET title = 'Kept' WHERE filepath = 'Marla Venn - Glass.mp3'");
  db->exec(
      "UPDATE songs SET artist = 'By Hand', is_manual_meta = 1 "
      "WHERE filepath = 'Orrin Pell - Rain.mp3'");

  EXPECT_EQ(scan_ok().songs_imported, 0u);
  EXPECT_EQ(progress(), (std::vector<std::string>{"scanning 0/2", "scanning 2/2", "importing 0/0",
                                                  "done 0/0"}));
  EXPECT_EQ(q_text(*db, "SELECT title FROM songs WHERE filepath = 'Marla Venn - Glass.mp3'"),
            "Kept");

  // Both files grow from one byte to two, and this change of size is what makes the scan write
  // them again.
  song("Marla Venn - Glass.mp3", "22");
  song("Orrin Pell - Rain.mp3", "22");
  EXPECT_EQ(scan_ok().songs_imported, 2u);
  // The title is parsed from the name again and replaces the mark.
  EXPECT_EQ(q_text(*db, "SELECT title FROM songs WHERE filepath = 'Marla Venn - Glass.mp3'"),
            "Glass");
  // The artist set by hand survives the rewrite, while the file size is brought up to date.
  EXPECT_EQ(q_text(*db,
                   "SELECT artist || '/' || file_size FROM songs "
                   "WHERE filepath = 'Orrin Pell - Rain.mp3'"),
            "By Hand/2");
}

TEST_F(LibraryScan, PruneGuardProtectsTheCatalogFromTheWrongFolder) {
  struct Case {
    int catalogued;
    int on_disk;
    std::int64_t rows_after;
    std::optional<std::string> warning;
  };
  // The boundary is half of the catalog: 49 files against 100 rows are refused, 50 are accepted
  // and the other 50 rows go. With 20 rows the ratio is not applied, so a single file is enough to
  // remove 19. Finding nothing at all is refused whenever the catalog has rows.
  const std::vector<Case> cases = {
      {3, 0, 3,
       "Found 0 songs in this folder — catalog left untouched (3 songs kept). Check the folder "
       "path."},
      {0, 0, 0, std::nullopt},
      {20, 1, 1, std::nullopt},  // the ratio test needs more than 20 catalogued
      {100, 49, 100,
       "This folder only has 49 songs, but the catalog already has 100 — that looks like the "
       "wrong folder. Catalog left untouched; nothing was removed."},
      {100, 50, 50, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.catalogued) + " catalogued, " + std::to_string(c.on_disk) +
                 " on disk");
    db->exec("DELETE FROM songs");
    fs::remove_all(library);
    fs::create_directories(library);
    catalog_with(c.catalogued, c.on_disk);
    // The table may not exist before the first scan, and `tryExec` does not throw in that case.
    // Clearing it makes the check of the saved folder below prove this scan's own write.
    db->tryExec("DELETE FROM app_settings");
    const ScanSummary s = scan_ok();
    EXPECT_EQ(s.warning, c.warning);
    EXPECT_EQ(s.total_songs, c.rows_after);
    EXPECT_EQ(q_int(*db, "SELECT COUNT(*) FROM songs"), c.rows_after);
    EXPECT_EQ(load_library_path(db_path), library);  // saved even when the prune was refused
  }
}

// The guard decides on the catalog's size before the scan; when that could not be read it
// cannot tell a wrong folder from a right one, so nothing may be pruned.
TEST(PruneGuard, AFailedCountOfTheCatalogStopsThePrune) {
  const auto failed = std::expected<std::int64_t, catalog::CatalogError>(
      std::unexpect, catalog::CatalogError::database("disk I/O error"));
  // However many files were found, a failed count must refuse the prune.
  for (std::size_t found : {std::size_t{0}, std::size_t{1}, std::size_t{5000}}) {
    SCOPED_TRACE(found);
    const PruneDecision d = decide_prune(found, failed);
    EXPECT_FALSE(d.prune);
    EXPECT_EQ(d.warning,
              "The catalog could not be counted before the scan (disk I/O error) — nothing was "
              "removed. Scan again to remove missing songs.");
  }
  // An empty catalog has nothing to lose. The next two lines repeat the half-way boundary without
  // a scan.
  EXPECT_TRUE(decide_prune(5000, std::int64_t{0}).prune);
  EXPECT_TRUE(decide_prune(50, std::int64_t{100}).prune);
  EXPECT_FALSE(decide_prune(49, std::int64_t{100}).prune);
}

TEST_F(LibraryScan, RowsUnderAFolderTheWalkCouldNotReadAreKept) {
  song("Pop/a.mp3");
  song("Pop/b.mp3");
  song("Rock/c.mp3");
  // Only the first three have files. "Gone" and "Popular" must be pruned; the latter begins with
  // the letters of "Pop" but is another folder, so the protection has to compare whole components.
  for (const char* p : {"Pop/a.mp3", "Pop/b.mp3", "Rock/c.mp3", "Gone/d.mp3", "Popular/e.mp3"}) {
    add_row(p);
  }
  // The walk fails on Pop, as on a folder whose permissions changed.
  const fs::path pop = library / "Pop";
  TreeWalker walker = [&](const fs::path& root, const auto& on_entry, const auto& on_error) {
    // Reports the failure and then withholds Pop's entries, so the scan does not see its two files
    // although they exist. Their rows can survive only because of the reported error.
    on_error(WalkError{pop, pop.string() + ": Permission denied"});
    walk_tree(
        root,
        [&](const WalkEntry& e) {
          if (!path_starts_with(e.path, pop)) on_entry(e);
        },
        on_error);
  };
  scan_ok(walker);
  EXPECT_EQ(paths(), (std::vector<std::string>{"Pop/a.mp3", "Pop/b.mp3", "Rock/c.mp3"}));
}

TEST_F(LibraryScan, LargeImportReportsProgressAndKeepsTheSearchIndex) {
  // 1001 files pass the parse step of 500 twice and the import step of 200 five times, with one
  // file left over, so the last event of each phase is not a multiple of its step.
  for (int i = 0; i < 1001; ++i) song("Many/Zo\u00eb Park - Song " + std::to_string(i) + ".mp3");
  EXPECT_EQ(scan_ok().songs_imported, 1001u);
  const auto p = progress();
  const std::vector<std::string> expected = {
      "scanning 0/1001",    "scanning 500/1001",   "scanning 1000/1001",  "scanning 1001/1001",
      "importing 0/1001",   "importing 200/1001",  "importing 400/1001",  "importing 600/1001",
      "importing 800/1001", "importing 1000/1001", "importing 1001/1001", "done 1001/1001"};
  // Parse events come from the worker threads, so the middle two may swap.
  ASSERT_EQ(p.size(), expected.size());
  // Positions 1 and 2 are compared in either order; everything after them must match exactly.
  EXPECT_TRUE(std::is_permutation(p.begin() + 1, p.begin() + 3, expected.begin() + 1));
  EXPECT_TRUE(std::equal(p.begin() + 3, p.end(), expected.begin() + 3));
  EXPECT_EQ(p.front(), expected.front());
  // The import must leave all three triggers in the schema. The search below then shows that the
  // new rows are indexed and that "zoe" finds "Zoë".
  EXPECT_EQ(q_int(*db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger'"), 3);
  EXPECT_EQ(catalog::search_songs(*db, "zoe park song", 1, 10).value().total_count, 1001);
}

// Every row of the catalog's song tables with its id, and the id counters.
std::vector<std::string> rows_of(catalog::Connection& db) {
  std::vector<std::string> out;
  // The id counters are included because a row deleted and inserted again could look the same
  // while using up a new id.
  for (const char* q :
       {"SELECT * FROM songs ORDER BY id", "SELECT * FROM song_versions ORDER BY id",
        "SELECT * FROM manufacturer_pref ORDER BY id",
        "SELECT * FROM sqlite_sequence ORDER BY name"}) {
    SQLite::Statement st(db, q);
    while (st.executeStep()) {
      std::string line;
      for (int i = 0; i < st.getColumnCount(); ++i) {
        // Written out so that a NULL and an empty string do not compare as equal.
        line += st.getColumn(i).isNull() ? "<null>" : st.getColumn(i).getString();
        line += '|';
      }
      out.push_back(std::move(line));
    }
  }
  return out;
}

TEST_F(LibraryScan, RescanOfAnUnchangedLibraryLeavesEveryRowAsItWas) {
  song("SC/SC1001-01 - Marla Venn - Glass.mp3");
  song("SC/SC1001-01 - Marla Venn - Glass.cdg");
  song("ZM/ZM2001-04 - Marla Venn - Glass.mp3");
  song("CB/CB3001-02 - Marla Venn - Glass.mp3");
  song("ZM/ZM2001-05 - Orrin Pell - Rain.mp3");
  song("SC/SC1001-02 - Orrin Pell - Rain.mp3");
  song("Ida Quill - Tide.mp4");
  scan_ok();
  scan_ok();  // the brand order the first scan added now picks the defaults
  // Sets values a careless rescan could reset. The regrouping below applies the pinned default
  // before the snapshot is taken.
  db->exec("UPDATE songs SET is_manual_default = 1, play_count = 3 WHERE filepath LIKE 'CB/%'");
  ASSERT_TRUE(catalog::regroup_all_versions(*db));
  const auto before = rows_of(*db);
  EXPECT_EQ(scan_ok().songs_imported, 0u);
  EXPECT_EQ(rows_of(*db), before);
  // The index compares itself with its content and raises an error if they differ, which `exec`
  // turns into an exception.
  db->exec("INSERT INTO songs_fts(songs_fts) VALUES('integrity-check')");
  // Glass has three versions and Rain two, which makes two groups with one default each. Tide has
  // a single version and belongs to no group.
  EXPECT_EQ(q_int(*db,
                  "SELECT COUNT(*) FROM songs WHERE version_group_id > 0 AND "
                  "is_default_version = 1"),
            2);
}

// Runs `act` once, when the parse is over and the import has not begun.
class BetweenParseAndImport final : public EventSink {
 public:
  explicit BetweenParseAndImport(std::function<void()> act) : act_(std::move(act)) {}
  void emit(std::string_view, const nlohmann::ordered_json& p) override {
    // The exchange empties `act_` before the action runs, so a later matching event cannot run it
    // again. The opening "scanning 0/N" event does not match as long as there are files to parse.
    if (act_ && p["phase"] == "scanning" && p["done"] == p["total"]) std::exchange(act_, {})();
  }
  void emit_to(std::string_view, std::string_view, const nlohmann::ordered_json&) override {}

 private:
  std::function<void()> act_;
};

// The program's end stops a scan wherever it is: already set, in the middle of the folder walk
// (nothing is then parsed), or in the middle of the import's writing, whose transaction then
// leaves the catalog as the scan found it.
TEST_F(LibraryScan, AStopKeepsNothingOfTheScan) {
  // This song, scanned in before the loop, is the single row that must remain after each stopped
  // scan.
  song("Marla Venn - Glass.mp3", "1");
  scan_ok();
  for (int i = 0; i < 500; ++i) song("New/Artist - Song " + std::to_string(i) + ".mp3", "1");
  // Records the phases the scan reported, and sets the stop at the import's 200th song.
  class StopWhileWriting final : public EventSink {
   public:
    explicit StopWhileWriting(StopFlag& stop, bool on) : stop_(stop), on_(on) {}
    void emit(std::string_view, const nlohmann::ordered_json& p) override {
      phases.insert(p["phase"].get<std::string>());
      // The import reports every 200 songs, so with 500 new files this event comes while songs are
      // still to be written.
      if (on_ && p["phase"] == "importing" && p["done"] == 200) stop_ = true;
    }
    void emit_to(std::string_view, std::string_view, const nlohmann::ordered_json&) override {}
    std::set<std::string> phases;

   private:
    StopFlag& stop_;
    bool on_;
  };
  enum class When { Before, Walking, Writing };
  // The expected phases show how far each scan got. A stop before or during the walk leaves no
  // event at all; one during the writing shows both working phases but not "done".
  const struct {
    When when;
    std::set<std::string> phases;
  } cases[] = {
      {When::Before, {}},
      {When::Walking, {}},
      {When::Writing, {"scanning", "importing"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.when));
    StopFlag stop{c.when == When::Before};
    StopWhileWriting sink(stop, c.when == When::Writing);
    // The stop comes once the walk has reported the library's first folder.
    const TreeWalker walker = [&](const fs::path& root, const auto& on_entry,
                                  const auto& on_error) {
      walk_tree(
          root,
          [&](const WalkEntry& e) {
            // Sets the stop before passing the entry on. The folder "New" triggers it, so the walk
            // is cut short by its own progress and not by timing.
            if (e.type == EntryType::Directory) stop = true;
            on_entry(e);
          },
          on_error, true);
    };
    auto r = scan_and_import_library(sink, db_path, library,
                                     c.when == When::Walking ? walker : TreeWalker{}, &stop);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kStoppedText);
    EXPECT_EQ(sink.phases, c.phases);
    // The case stopped in mid-import had already handled 200 songs, so a count of 1 means that its
    // transaction was rolled back.
    EXPECT_EQ(q_int(*db, "SELECT COUNT(*) FROM songs"), 1);
  }
}

TEST_F(LibraryScan, AFileAnotherWriterChangedDuringTheScanIsWrittenFromItsName) {
  song("Marla Venn - Glass.mp3", "1");
  song("Orrin Pell - Rain.mp3", "1");
  scan_ok();
  // Unchanged on disk when the scan reads the catalog, changed in it before the import.
  BetweenParseAndImport sink([&] {
    // A separate connection, so the scan meets a change committed by someone else rather than one
    // of its own.
    catalog::Connection other = testing::open_catalog_or_die(db_path);
    // The file still has one byte. Compared with the rows read earlier it is unchanged; compared
    // with the 99 now stored it is not.
    other.exec(
        "UPDATE songs SET title = 'Edited', file_size = 99 "
        "WHERE filepath = 'Marla Venn - Glass.mp3'");
  });
  auto r = scan_and_import_library(sink, db_path, library);
  ASSERT_TRUE(r) << r.error();
  // The one write shows that the import looks at the current row again instead of relying on what
  // was read before the walk.
  EXPECT_EQ(r->songs_imported, 1u);
  EXPECT_EQ(q_text(*db,
                   "SELECT title || '/' || file_size FROM songs "
                   "WHERE filepath = 'Marla Venn - Glass.mp3'"),
            "Glass/1");
}

TEST_F(LibraryScan, ARescanThatFindsEveryFileStillPrunesRowsNoFileHolds) {
  song("Marla Venn - Glass.mp3", "1");
  song("Orrin Pell - Rain.mp3", "1");
  scan_ok();
  // A version row left on a song of no group, holding a path that no file has.
  db->exec(
      "INSERT INTO song_versions (version_group_id, song_id, filename, filepath) "
      "SELECT 0, id, 'Gone.mp3', 'Gone.mp3' FROM songs WHERE filepath = 'Orrin Pell - Rain.mp3'");
  // Both files are found and unchanged, so a scan that skipped pruning whenever nothing seemed to
  // be missing would leave the stray version row behind.
  scan_ok();
  EXPECT_EQ(q_int(*db, "SELECT COUNT(*) FROM song_versions"), 0);
  // A song another writer adds while the scan parses.
  BetweenParseAndImport sink([&] {
    // The row appears after the folder has been walked, and no file stands behind it. The rows
    // read at the start do not include it, so the prune must work from the catalog's current
    // content.
    catalog::Connection other = testing::open_catalog_or_die(db_path);
    other.exec("INSERT INTO songs (filename, filepath) VALUES ('Late.mp3', 'Late.mp3')");
  });
  auto r = scan_and_import_library(sink, db_path, library);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->total_songs, 2);
  EXPECT_EQ(q_int(*db, "SELECT COUNT(*) FROM songs WHERE filepath = 'Late.mp3'"), 0);
}

// A scan's regrouping ends where a whole rebuild of the rows it leaves ends, whether the songs
// it read before the walk are still current or another writer changed them in between.
TEST_F(LibraryScan, EachRescanOfAScriptedSeriesLeavesGroupsAWholeRebuildKeeps) {
  // Checks that the groups a scan leaves are already final: it notes the rows, rebuilds all groups
  // inside a savepoint, records the result, undoes the rebuild and compares. The comparison covers
  // song, group and default flag, but not the ids of the version rows.
  const auto settled = [&] {
    const auto before = rows_of(*db);
    db->exec("SAVEPOINT check_rebuild");
    const bool rebuilt = catalog::regroup_all_versions_stepwise(*db).has_value();
    const auto after_ids =
        q_texts(*db,
                "SELECT song_id || ':' || version_group_id || ':' || is_default FROM song_versions "
                "ORDER BY version_group_id, song_id");
    const auto after_songs =
        q_texts(*db,
                "SELECT id || ':' || version_group_id || ':' || is_default_version FROM songs "
                "ORDER BY id");
    // Rolling back to a savepoint leaves it open, so it must be released as well, or the
    // transaction would stay open and block the next scan's writes.
    db->exec("ROLLBACK TO check_rebuild; RELEASE check_rebuild");
    EXPECT_TRUE(rebuilt);
    // Confirms that the undo was complete, so the queries below read the scan's groups and not the
    // rebuilt ones.
    EXPECT_EQ(rows_of(*db), before);
    EXPECT_EQ(q_texts(*db,
                      "SELECT song_id || ':' || version_group_id || ':' || is_default FROM "
                      "song_versions ORDER BY version_group_id, song_id"),
              after_ids);
    EXPECT_EQ(q_texts(*db,
                      "SELECT id || ':' || version_group_id || ':' || is_default_version FROM "
                      "songs ORDER BY id"),
              after_songs);
  };
  // Runs `act` on a second connection once the parse has finished and before the import starts,
  // when the scan has already read its view of the catalog.
  const auto during_walk = [&](std::function<void(catalog::Connection&)> act) {
    BetweenParseAndImport sink([&] {
      catalog::Connection other = testing::open_catalog_or_die(db_path);
      act(other);
    });
    auto r = scan_and_import_library(sink, db_path, library);
    ASSERT_TRUE(r) << r.error();
  };
  song("SC/SC1001-01 - Marla Venn - Glass.mp3");
  song("ZM/ZM2001-04 - Marla Venn - Glass.mp3");
  song("CB/CB3001-02 - Marla Venn - Glass.mp3");
  song("SC/SC1001-02 - Orrin Pell - Rain.mp3");
  scan_ok();
  scan_ok();  // takes up the brand order the first scan added
  settled();
  {
    SCOPED_TRACE("a new version of Rain");
    song("ZM/ZM2001-05 - Orrin Pell - Rain.mp3");
    scan_ok();
    // The second scan finds nothing new on disk and must leave the groups just as settled.
    scan_ok();
    settled();
  }
  {
    SCOPED_TRACE("another writer pins CB during the walk");
    during_walk([](catalog::Connection& other) {
      other.exec("UPDATE songs SET is_manual_default = 1 WHERE filepath LIKE 'CB/%'");
    });
    settled();
    // The pin was set after the scan had read the songs, yet the scan's regrouping must already
    // follow it.
    EXPECT_EQ(q_text(*db,
                     "SELECT manufacturer_code FROM songs WHERE version_group_id > 0 AND "
                     "is_default_version = 1 AND title = 'Glass'"),
              "CB");
  }
  {
    SCOPED_TRACE("another writer drops a version row and moves the brand order");
    during_walk([](catalog::Connection& other) {
      other.exec(
          "DELETE FROM song_versions WHERE filepath LIKE 'ZM/%Rain%'; "
          "UPDATE manufacturer_pref SET preference_order = -1 WHERE manufacturer_code = 'ZM'");
    });
    settled();
    // The deleted version row must be back although its file did not change, so the regrouping
    // cannot be limited to the files that were written.
    EXPECT_EQ(q_int(*db, "SELECT COUNT(*) FROM song_versions WHERE filepath LIKE 'ZM/%Rain%'"), 1);
  }
  {
    SCOPED_TRACE("a removed and a resized file");
    fs::remove(library / "SC/SC1001-01 - Marla Venn - Glass.mp3");
    // Ten bytes instead of one, so this song is written again in the same scan that prunes the
    // removed one.
    song("SC/SC1001-02 - Orrin Pell - Rain.mp3", "longer now");
    scan_ok();
    settled();
    // Glass has lost its SC version and Rain keeps its own, which leaves one.
    EXPECT_EQ(q_int(*db, "SELECT COUNT(*) FROM song_versions WHERE filepath LIKE 'SC/%'"), 1);
  }
}

// The pairs test both sides of the switch: 200 of 1000 and 2 of 10 are exactly a fifth and stay
// off, while 201 and 3 turn it on. With zero as the second number a single file is enough, but no
// files at all are not.
TEST(BulkImport, SwitchesOnForManyOrMostChangedFiles) {
  EXPECT_FALSE(use_bulk_import(200, 1000));
  EXPECT_TRUE(use_bulk_import(201, 1000));
  EXPECT_TRUE(use_bulk_import(3, 10));
  EXPECT_FALSE(use_bulk_import(2, 10));
  EXPECT_FALSE(use_bulk_import(0, 0));
  EXPECT_TRUE(use_bulk_import(1, 0));
}

TEST_F(LibraryScan, DatabaseFailuresEndTheScanWithTheirTexts) {
  // The parent folder does not exist, so the catalog file cannot be opened or created.
  auto r = scan_and_import_library(events, dir.path() / "missing" / "x.db", library);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("DB error: ")) << r.error();
  // The failure comes before the first progress event, so a listener is not left with a scan that
  // seems to have begun.
  EXPECT_TRUE(events.events().empty());
}

}  // namespace
}  // namespace orv::library
