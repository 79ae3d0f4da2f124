// The catalog a restore would put in place: one this build cannot open, upgrade and use is
// refused before anything is staged, whatever its checksums say; catalogs of earlier and later
// builds come back and work.
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

#include "backup/create_backup.hpp"
#include "backup/restore.hpp"
#include "backup_damage.hpp"
#include "backup_fixture.hpp"
#include "catalog/init.hpp"
#include "catalog/schema.hpp"

namespace orv::backup {
namespace {

using testing::kStart;
using testing::names_in;
using testing::read_text;
namespace fs = std::filesystem;

// Starts each test with a live catalog of five songs and one intact backup of it. The tests derive
// altered backups from that one and leave it unchanged.
class RestoreCatalog : public testing::BackupTest {
 protected:
  RestoreCatalog() {
    add_songs(5, "New");
    auto made = create_backup(db_path(), dest(), {}, clock_);
    // A constructor cannot use the ASSERT macros, which return from the function, so a failed
    // backup is thrown and fails the test before its body runs.
    if (!made) throw std::runtime_error(made.error());
    backup_ = *made;
  }

  RestoreOptions options() {
    RestoreOptions o;
    // No pause between retries, so repeated attempts do not slow the tests.
    o.retry_wait = std::chrono::milliseconds(0);
    o.clock = &clock_;
    return o;
  }

  using Change = std::function<void(catalog::Connection&)>;
  using Damage = std::function<void(const fs::path&)>;

  // A copy of the backup whose catalog is the backup's own after `change`, or a new file
  // holding only what `change` makes, then its bytes hit by `damage`; its manifest matches it
  // again.
  fs::path backup_with(const std::string& name, bool from_nothing, const Change& change,
                       const Damage& damage = {}) {
    // Both the folder and the database beside it are named after the case, so a name can be used
    // once per test: copying onto an existing database file would throw.
    const fs::path folder = root() / name;
    fs::copy(backup_, folder, fs::copy_options::recursive);
    const fs::path db_file = root() / (name + ".db");
    // With from_nothing set there is no file yet, and opening the database below creates it.
    if (!from_nothing) fs::copy_file(backup_ / kCatalogName, db_file);
    {
      // The scope closes the connection first, so the changes are in the file before its bytes are
      // damaged or read.
      auto db = open_db(db_file);
      change(db);
    }
    if (damage) damage(db_file);
    // With the manifest matching the new bytes, a refusal must come from looking into the catalog
    // and not from a checksum.
    damage::replace_entry(folder, kCatalogName, read_text(db_file));
    return folder;
  }

  // What the program's full-text index and a metadata edit make of the live catalog.
  static void expect_usable(const fs::path& db_file) {
    auto db = catalog::open_catalog_db(db_file);
    ASSERT_TRUE(db) << db.error();
    // The edit goes through the update trigger on songs, which has to carry the new artist into
    // the full-text index. A missing or stale trigger shows up in the two checks that follow.
    db->exec("UPDATE songs SET artist = 'Edited' WHERE id = (SELECT MIN(id) FROM songs)");
    // For an index over an external content table, FTS5 compares the index with the table's rows
    // only when rank is 1; without it just the index's own structure is checked. A mismatch comes
    // back as an SQL error.
    db->exec("INSERT INTO songs_fts(songs_fts, rank) VALUES('integrity-check', 1)");
    SQLite::Statement hit(*db, "SELECT COUNT(*) FROM songs_fts WHERE songs_fts MATCH 'edited'");
    ASSERT_TRUE(hit.executeStep());
    EXPECT_EQ(hit.getColumn(0).getInt64(), 1);
  }

  fs::path backup_;
};

// Builds one row from a single word: "Older" gives the file name Older.zip and the path
// /songs/Older.zip. The insert fires whatever insert trigger the catalog has at that moment, so it
// also exercises the older trigger forms.
void add_row(catalog::Connection& db, const char* artist) {
  db.exec(fmt::format(
      "INSERT INTO songs (artist, title, filename, filepath) VALUES ('{0}', 'T', '{0}.zip', "
      "'/songs/{0}.zip')",
      artist));
}

const std::string kRefusing = " \u2014 refusing to restore it";
const std::string kCatalog = "The backup's catalog database ";

// Each case breaks the catalog in a different way, and the exact refusal shows which check caught
// it: the upgrade, the column comparison, the search for foreign triggers and views, or the
// integrity checks.
TEST_F(RestoreCatalog, ACatalogThisBuildCannotUseIsRefusedBeforeAnythingIsStaged) {
  struct Case {
    const char* what;
    bool from_nothing;
    Change make;
    std::string refusal;  // exact; only the beginning for a case with `damage`
    Damage damage = {};
  };
  const std::vector<Case> cases = {
      {"a songs table with one column of its own", true,
       [](catalog::Connection& db) {
         // The table exists and has a row, so a mere look for a songs table would be satisfied;
         // the upgrade then fails on the first column it needs.
         db.exec("CREATE TABLE songs (x); INSERT INTO songs VALUES (1)");
       },
       kCatalog + "can't be brought up to date" + kRefusing + " (no such column: artist)"},
      {"a songs table without a column no index names", true,
       [](catalog::Connection& db) {
         // Takes the full schema and cuts out one column line. The text must match the schema
         // exactly, including indentation and line end: otherwise find returns npos and replace
         // throws. No index names play_count, so the batch still runs, and the gap is left for the
         // column check to find.
         std::string batch = catalog::schema::kBatch;
         const std::string column = "  play_count INTEGER NOT NULL DEFAULT 0,\n";
         batch.replace(batch.find(column), column.size(), "");
         db.exec(batch);
       },
       kCatalog + "has no column play_count in its songs table" + kRefusing},
      {"a settings table of another shape", false,
       [](catalog::Connection& db) { db.exec("CREATE TABLE app_settings (k)"); },
       kCatalog + "can't be brought up to date" + kRefusing + " (no such column: value)"},
      {"a singer log of another shape", false,
       [](catalog::Connection& db) { db.exec("CREATE TABLE singer_log (name TEXT PRIMARY KEY)"); },
       kCatalog + "has no column last_seen in its singer_log table" + kRefusing},
      {"a trigger of someone else's", false,
       [](catalog::Connection& db) {
         // Once in place, this trigger would empty the songs table at the first edit of a song.
         db.exec("CREATE TRIGGER wipe AFTER UPDATE ON songs BEGIN DELETE FROM songs; END");
       },
       kCatalog + "holds the trigger wipe, which Orvella does not make" + kRefusing},
      {"a full-text trigger with another body", false,
       [](catalog::Connection& db) {
         // The name is one the program uses itself, so comparing names would accept it; the body
         // has to be compared too.
         db.exec(
             "DROP TRIGGER songs_au; CREATE TRIGGER songs_au AFTER UPDATE ON songs BEGIN "
             "DELETE FROM songs; END");
       },
       kCatalog + "holds the trigger songs_au, which Orvella does not make" + kRefusing},
      {"a view", false,
       [](catalog::Connection& db) { db.exec("CREATE VIEW every_song AS SELECT * FROM songs"); },
       kCatalog + "holds the view every_song, which Orvella does not make" + kRefusing},
      {"index pages that no longer match their table", false, [](catalog::Connection&) {},
       kCatalog + "is damaged" + kRefusing + " (row 1 missing from index idx_songs_artist;",
       damage::damage_artist_index},
      {"a full-text index out of step with its songs", false,
       [](catalog::Connection& db) {
         // With its trigger gone, the update changes the songs but not the index, which keeps the
         // old artist.
         db.exec("DROP TRIGGER songs_au; UPDATE songs SET artist = 'Unindexed'");
         // Putting the trigger back makes the schema look right again, so the check of the index
         // against its songs is what remains to refuse it.
         db.exec(catalog::schema::kFtsTriggers);
       },
       kCatalog + "is damaged" + kRefusing +
           " (its full-text index does not match its songs: database disk image is malformed)"},
  };

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    const std::string live_db = read_text(db_path());
    const fs::path folder =
        backup_with("case-" + std::to_string(i), c.from_nothing, c.make, c.damage);
    auto r = restore_backup(db_path(), folder, kStart, {}, options());
    // A wrongly accepted backup is reported and its traces removed, so that the checks of the
    // following cases start from a clean folder.
    if (r) {
      ADD_FAILURE() << "restored";
      fs::remove_all(data_dir() / "pre-restore");
      fs::remove_all(pending_restore_dir(db_path()));
      continue;
    }
    // The damaged index may be reported with further rows after the first, so just the beginning
    // is compared; the other texts are fully predictable.
    if (c.damage) {
      EXPECT_TRUE(r.error().starts_with(c.refusal)) << r.error();
    } else {
      EXPECT_EQ(r.error(), c.refusal);
    }
    EXPECT_EQ(read_text(db_path()), live_db);
    EXPECT_FALSE(restore_pending(db_path()));
    EXPECT_EQ(names_in(data_dir() / "pre-restore"), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(data_dir() / ".restore-staging"));
  }
}

// Each catalog goes the whole way: staged, put in place, counted, then opened, edited and
// searched.
TEST_F(RestoreCatalog, CatalogsOfEarlierAndLaterBuildsComeBackAndWork) {
  struct Case {
    const char* what;
    Change make;
    std::int64_t songs;
  };
  // The counts follow from the five songs of the backup: the first two cases add one row and
  // expect 6, the last adds none and expects 5.
  const std::vector<Case> cases = {
      {"an earlier build's: none of the upgrade columns, the older full-text index",
       [](catalog::Connection& db) {
         // Triggers and indexes go before the columns, because SQLite refuses to drop a column
         // that one of them still uses.
         db.exec(catalog::schema::kDropFtsTriggers);
         db.exec(
             "DROP TABLE songs_fts; DROP TABLE shown_order_changes; "
             "DROP INDEX idx_songs_group_key; DROP INDEX idx_songs_shown_order;");
         for (const char* column :
              {"search_norm", "is_manual_default", "is_manual_meta", "group_key"})
           db.exec(fmt::format("ALTER TABLE songs DROP COLUMN {}", column));
         for (const char* column :
              {"key_camelot", "key_confidence", "manual_anchor_secs", "manual_interval_secs"})
           db.exec(fmt::format("ALTER TABLE track_analysis DROP COLUMN {}", column));
         db.exec("ALTER TABLE break_tracks DROP COLUMN meta_locked");
         // This index covers three columns and has no search_norm. The trigger handles only later
         // inserts, so the 'rebuild' command fills the index from the five songs already there.
         db.exec(R"sql(
CREATE VIRTUAL TABLE songs_fts USING fts5(artist, title, filename, content='songs',
  content_rowid='id');
CREATE TRIGGER songs_ai AFTER INSERT ON songs BEGIN
  INSERT INTO songs_fts(rowid, artist, title, filename)
  VALUES (new.id, new.artist, new.title, new.filename);
END;
INSERT INTO songs_fts(songs_fts) VALUES('rebuild');
PRAGMA user_version = 0;
)sql");
         add_row(db, "Older");
       },
       6},
      {"full-text triggers of the form before the count of order changes",
       [](catalog::Connection& db) {
         db.exec(catalog::schema::kDropFtsTriggers);
         // Recreates each trigger of the current list in the form that the false flag selects, so
         // that recognition is tested on stored text that differs from today's.
         for (const auto& t : catalog::schema::kFtsTriggerList)
           db.exec(catalog::schema::stored_trigger(t, false));
         add_row(db, "Counted");
       },
       6},
      {"a later build's user_version",
       [](catalog::Connection& db) { db.exec("PRAGMA user_version = 7"); }, 5},
  };
  // The catalog restored in one round is the live one in the next, but each altered backup is
  // copied from the untouched original, so the counts do not add up.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    const fs::path folder = backup_with("case-" + std::to_string(i), false, c.make);
    auto r = restore_backup(db_path(), folder, kStart, {}, options());
    ASSERT_TRUE(r) << r.error();
    // The fixture backs up no session file, so the catalog and the description of the restore are
    // all that is staged.
    EXPECT_EQ(names_in(pending_restore_dir(db_path())),
              (std::vector<std::string>{kCatalogName, "restore.json"}));
    // Success alone is not enough: the inner value must be true as well, since false means that
    // nothing was waiting.
    auto applied = apply_pending_restore(db_path(), options());
    ASSERT_TRUE(applied && *applied);
    EXPECT_EQ(song_count(db_path()), c.songs);
    expect_usable(db_path());
  }
}

}  // namespace
}  // namespace orv::backup
