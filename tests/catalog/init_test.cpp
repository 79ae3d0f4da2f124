/*
 * Tests how a catalog file of any earlier state is brought to the present layout: new files, older
 * layouts, files already marked version 1 and files opened read-only. Most tests write a state by
 * SQL, run init_catalog_db and then look at the schema, the stored keys and what a search finds.
 * Where a repeated run must change nothing, full dumps taken before and after are compared. The
 * last two tests cover the host's shared connection and the wording of errors.
 */
#include "catalog/init.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include "catalog/catalog_song.hpp"
#include "catalog/connection.hpp"
#include "catalog/migrations.hpp"
#include "catalog/song_queries.hpp"
#include "catalog/text_keys.hpp"
#include "catalog_fixture.hpp"

namespace orv::catalog {
namespace {

using testing::open_or_die;
using testing::q_int;
using testing::q_text;
using testing::sql_error_of;
using testing::TempDir;

// Uses the sqlite3 command-line tool, so the content is read independently of the library calls
// under test. Without that tool the result is empty and not an error, so a caller that compares
// two dumps should first check that one has text.
std::string dump(const std::filesystem::path& db) {
  std::string cmd = "sqlite3 '" + db.string() + "' .dump";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return {};
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  return out;
}

// The type is part of the name, so a trigger cannot pass for an index. The set also holds tables
// that SQLite makes for itself, such as those behind the full-text index, which is why callers
// look for names and do not compare whole sets.
std::set<std::string> objects(Connection& db) {
  std::set<std::string> names;
  SQLite::Statement st(db, "SELECT type || ':' || name FROM sqlite_master");
  while (st.executeStep()) names.insert(st.getColumn(0).getString());
  return names;
}

// Names come in table order, which lets the tests check the last columns by position.
std::vector<std::string> columns(Connection& db, const char* table) {
  return table_column_names(db, table).value();
}

TEST(CatalogInit, NewFileGetsTheWholeSchemaAndASecondRunChangesNothing) {
  TempDir dir;
  const auto path = dir.path() / "karaoke_catalog.db";
  {
    auto db = open_or_die(path);
    ASSERT_TRUE(init_catalog_db(db));
    const auto names = objects(db);
    for (const char* want : {"table:songs",
                             "table:song_versions",
                             "table:manufacturer_pref",
                             "table:break_tracks",
                             "table:deck_playlists",
                             "table:saved_playlists",
                             "table:saved_playlist_tracks",
                             "table:track_analysis",
                             "table:cue_points",
                             "table:track_id",
                             "table:near_dupe_dismissals",
                             "table:songs_fts",
                             "trigger:songs_ai",
                             "trigger:songs_ad",
                             "trigger:songs_au",
                             "index:idx_songs_artist",
                             "index:idx_songs_title",
                             "index:idx_songs_artist_title",
                             "index:idx_songs_browse",
                             "index:idx_songs_filepath",
                             "index:idx_songs_version_group",
                             "index:idx_versions_group",
                             "index:idx_versions_song",
                             "index:idx_deck_playlists_deck",
                             "index:idx_saved_playlist_tracks_playlist",
                             "index:idx_songs_group_key"}) {
      EXPECT_TRUE(names.contains(want)) << want;
    }
    // This number marks the file as set up; a file that already carries it skips the filling in of
    // keys and groups, as a later test shows.
    EXPECT_EQ(q_int(db, "PRAGMA user_version"), 1);
    EXPECT_EQ(q_text(db, "PRAGMA journal_mode"), "wal");
    // The older layout further down has 15 columns, and the upgrade adds four.
    EXPECT_EQ(columns(db, "songs").size(), 19u);
    // An upgraded file ends with the same column, so new and old files agree on the order.
    EXPECT_EQ(columns(db, "track_analysis").back(), "manual_interval_secs");
    EXPECT_EQ(columns(db, "break_tracks").back(), "meta_locked");
    // The tokenizer can be read only from the stored CREATE statement. With this option the index
    // folds accents, so 'creme' finds 'Crème'.
    EXPECT_NE(q_text(db, "SELECT sql FROM sqlite_master WHERE name = 'songs_fts'")
                  .find("remove_diacritics 2"),
              std::string::npos);
  }
  // Taken after the block above has closed its connection, so the dump shows the finished file.
  const std::string before = dump(path);
  // Two empty dumps would be equal and make the comparison below worthless.
  ASSERT_FALSE(before.empty());
  {
    auto db = open_or_die(path);
    ASSERT_TRUE(init_catalog_db(db));
  }
  EXPECT_EQ(dump(path), before);
}

// SQLite keeps these settings per connection and not in the file, so opening has to apply them
// every time.
TEST(CatalogInit, EveryConnectionEnforcesForeignKeysWithoutRecursiveTriggers) {
  TempDir dir;
  auto a = open_or_die(dir.path() / "c.db");
  EXPECT_EQ(q_int(a, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(q_int(a, "PRAGMA recursive_triggers"), 0);
  EXPECT_EQ(q_int(a, "PRAGMA busy_timeout"), 5000);
  ASSERT_TRUE(init_catalog_db(a));
  // This connection never runs the initialisation itself, yet it must see the rows and enforce the
  // keys just the same.
  auto b = open_or_die(dir.path() / "c.db");
  a.exec("INSERT INTO manufacturer_pref (manufacturer_code) VALUES ('SC')");
  EXPECT_EQ(q_int(b, "SELECT COUNT(*) FROM manufacturer_pref"), 1);
  // A version row must name an existing song.
  auto bad = sql_error_of([&] {
    // Song 999 does not exist, so the insert has to fail on the foreign key and not on anything
    // else, which the text check confirms.
    b.exec(
        "INSERT INTO song_versions (version_group_id, song_id, filename, filepath) "
        "VALUES (1, 999, 'x', 'x')");
  });
  EXPECT_NE(bad.find("FOREIGN KEY"), std::string::npos) << bad;
}

// Layout of an older release: no search words, keys or manual flags; a three-column index with
// the plain tokenizer; no key or grid columns in the analysis cache.
const char* const kLegacyLayout = R"sql(
CREATE TABLE songs (id INTEGER PRIMARY KEY AUTOINCREMENT, artist TEXT NOT NULL DEFAULT '',
  title TEXT NOT NULL DEFAULT '', manufacturer_code TEXT NOT NULL DEFAULT '',
  disk_number TEXT NOT NULL DEFAULT '', track_number TEXT NOT NULL DEFAULT '',
  filename TEXT NOT NULL, filepath TEXT NOT NULL UNIQUE, format TEXT NOT NULL DEFAULT '',
  cdg_path TEXT, file_size INTEGER NOT NULL DEFAULT 0,
  version_group_id INTEGER NOT NULL DEFAULT 0, is_default_version INTEGER NOT NULL DEFAULT 0,
  play_count INTEGER NOT NULL DEFAULT 0, date_added TEXT NOT NULL DEFAULT (datetime('now')));
CREATE TABLE manufacturer_pref (id INTEGER PRIMARY KEY AUTOINCREMENT,
  manufacturer_code TEXT NOT NULL UNIQUE, preference_order INTEGER NOT NULL DEFAULT 0);
CREATE TABLE track_analysis (filepath TEXT PRIMARY KEY, file_size INTEGER NOT NULL,
  mtime INTEGER NOT NULL, analysis_version INTEGER NOT NULL, duration_secs REAL NOT NULL,
  bpm REAL, bpm_confidence REAL, beat_anchor_secs REAL, beat_interval_secs REAL,
  waveform_bins_per_sec INTEGER NOT NULL, waveform_blob BLOB NOT NULL,
  analyzed_at TEXT NOT NULL DEFAULT (datetime('now')));
CREATE TABLE break_tracks (id INTEGER PRIMARY KEY AUTOINCREMENT, filepath TEXT NOT NULL UNIQUE,
  artist TEXT NOT NULL DEFAULT '', title TEXT NOT NULL DEFAULT '', format TEXT NOT NULL DEFAULT '',
  sort_order INTEGER NOT NULL DEFAULT 0);
CREATE VIRTUAL TABLE songs_fts USING fts5(artist, title, filename, content='songs',
  content_rowid='id');
CREATE TRIGGER songs_ai AFTER INSERT ON songs BEGIN
  INSERT INTO songs_fts(rowid, artist, title, filename)
  VALUES (new.id, new.artist, new.title, new.filename); END;
CREATE TRIGGER songs_ad AFTER DELETE ON songs BEGIN
  INSERT INTO songs_fts(songs_fts, rowid, artist, title, filename)
  VALUES ('delete', old.id, old.artist, old.title, old.filename); END;
CREATE TRIGGER songs_au AFTER UPDATE ON songs BEGIN
  INSERT INTO songs_fts(songs_fts, rowid, artist, title, filename)
  VALUES ('delete', old.id, old.artist, old.title, old.filename);
  INSERT INTO songs_fts(rowid, artist, title, filename)
  VALUES (new.id, new.artist, new.title, new.filename); END;
INSERT INTO songs (artist, title, manufacturer_code, filename, filepath, is_default_version)
VALUES ('Zoë Park', 'Crème', 'SC', 'a.mp3', 'a.mp3', 1),
       ('zoe park', 'Creme', 'ZM', 'b.mp3', 'b.mp3', 1),
       ('AB/CD', 'Thunder', '', 'AB-CD - Thunder.mp3', 'c.mp3', 1);
INSERT INTO manufacturer_pref (manufacturer_code, preference_order) VALUES ('ZM', 0), ('SC', 1);
)sql";

// Ids in the order the search answers them, from the first page of up to 50.
std::vector<std::int64_t> search_ids(Connection& db, const char* query) {
  std::vector<std::int64_t> ids;
  const auto page = search_songs(db, query, 1, 50).value();
  for (const auto& s : page.songs) ids.push_back(s.id);
  return ids;
}

TEST(CatalogInit, OlderLayoutIsUpgradedGroupedAndIndexed) {
  TempDir dir;
  const auto path = dir.path() / "old.db";
  {
    // The block closes this connection, so the upgrade below starts from the file alone, as it
    // would after a restart.
    auto db = open_or_die(path);
    db.exec(kLegacyLayout);
  }
  auto db = open_or_die(path);
  auto r = init_catalog_db(db);
  ASSERT_TRUE(r) << display(r.error());

  const auto song_cols = columns(db, "songs");
  ASSERT_EQ(song_cols.size(), 19u);
  // The added columns come last and in this order, the same as in a new file.
  EXPECT_EQ(std::vector<std::string>(song_cols.end() - 4, song_cols.end()),
            (std::vector<std::string>{"search_norm", "is_manual_default", "is_manual_meta",
                                      "group_key"}));
  // Song 1 is stored as 'Zoë Park' and 'Crème'; its key equals that of the plain lower-case
  // spelling, so accents and case play no part in grouping.
  EXPECT_EQ(q_text(db, "SELECT group_key FROM songs WHERE id = 1"),
            make_group_key("zoe park", "creme"));
  // Only words that lose a sign or an accent are added, each joined into one: 'AB/CD' gives abcd,
  // the file name gives abcd and thundermp3. The plain title word Thunder is left out, since the
  // title column already covers it.
  EXPECT_EQ(q_text(db, "SELECT search_norm FROM songs WHERE id = 3"), "abcd abcd thundermp3");
  // Both Zoë Park versions form one group whose default is the preferred brand's.
  EXPECT_EQ(q_int(db, "SELECT COUNT(*) FROM songs WHERE version_group_id = 1"), 2);
  // ZM has preference 0 and SC has 1, so song 2 wins. Both songs were marked as default before the
  // upgrade, and exactly one may stay so.
  EXPECT_EQ(q_int(db, "SELECT id FROM songs WHERE is_default_version = 1 AND version_group_id = 1"),
            2);
  // Both rows belong to the Zoë Park group; the Thunder song, alone under its key, gets none.
  EXPECT_EQ(q_int(db, "SELECT COUNT(*) FROM song_versions"), 2);
  EXPECT_EQ(q_int(db, "PRAGMA user_version"), 1);
  // Song 1 matches the word as well but is no longer the default of its group, so the search shows
  // only song 2.
  EXPECT_EQ(search_ids(db, "Zoë"), std::vector<std::int64_t>{2});
  // The tokenizer splits 'AB/CD' into two words, so this match comes from search_norm.
  EXPECT_EQ(search_ids(db, "abcd"), std::vector<std::int64_t>{3});
  const auto analysis = columns(db, "track_analysis");
  EXPECT_EQ(std::vector<std::string>(analysis.end() - 4, analysis.end()),
            (std::vector<std::string>{"key_camelot", "key_confidence", "manual_anchor_secs",
                                      "manual_interval_secs"}));
  EXPECT_EQ(columns(db, "break_tracks").back(), "meta_locked");
}

TEST(CatalogInit, PlainTokenizerIndexIsRebuiltOnceThenLeftAlone) {
  TempDir dir;
  const auto path = dir.path() / "fts.db";
  {
    auto db = open_or_die(path);
    ASSERT_TRUE(init_catalog_db(db));
    // The triggers go first because they write into the index being dropped. The song is then
    // inserted without any triggers, so nothing is indexed for it, and search_norm keeps its
    // default.
    db.exec(
        "DROP TRIGGER songs_ai; DROP TRIGGER songs_ad; DROP TRIGGER songs_au; DROP TABLE songs_fts;"
        "CREATE VIRTUAL TABLE songs_fts USING fts5(artist, title, filename, search_norm, "
        "content='songs', content_rowid='id', tokenize='unicode61');"
        "INSERT INTO songs (artist, title, filename, filepath, is_default_version) "
        "VALUES ('Zoë Park', 'Crème', 'a.mp3', 'a.mp3', 1);");
    EXPECT_TRUE(search_ids(db, "creme").empty());
  }
  std::string after_first;
  {
    auto db = open_or_die(path);
    ASSERT_TRUE(init_catalog_db(db));
    // Finding the song proves that the index was rebuilt from the songs table, since no trigger
    // ever passed this row on.
    EXPECT_EQ(search_ids(db, "creme"), std::vector<std::int64_t>{1});
    // Park is missing because folding changes only its case; the other words lose an accent or a
    // dot.
    EXPECT_EQ(q_text(db, "SELECT search_norm FROM songs"), "zoe creme amp3");
  }
  after_first = dump(path);
  {
    auto db = open_or_die(path);
    ASSERT_TRUE(init_catalog_db(db));
  }
  // The new tokenizer must be recognised on the next start, or the index would be rebuilt each
  // time.
  EXPECT_EQ(dump(path), after_first);
}

TEST(CatalogInit, VersionOneFileOnlyGetsItsMissingColumns) {
  TempDir dir;
  const auto path = dir.path() / "v1.db";
  {
    auto db = open_or_die(path);
    db.exec(kLegacyLayout);
    // The default 'stale' is a telltale: a run that filled in keys would overwrite it. Version 1
    // is set by hand, although the groups and the index are still in their older state.
    db.exec(
        "ALTER TABLE songs ADD COLUMN search_norm TEXT NOT NULL DEFAULT '';"
        "ALTER TABLE songs ADD COLUMN is_manual_default INTEGER NOT NULL DEFAULT 0;"
        "ALTER TABLE songs ADD COLUMN is_manual_meta INTEGER NOT NULL DEFAULT 0;"
        "ALTER TABLE songs ADD COLUMN group_key TEXT NOT NULL DEFAULT 'stale';"
        "PRAGMA user_version = 1;");
  }
  auto db = open_or_die(path);
  ASSERT_TRUE(init_catalog_db(db));
  // No backfill and no repair on a version-1 file, whatever its groups look like.
  EXPECT_EQ(q_int(db, "SELECT COUNT(*) FROM songs WHERE group_key = 'stale'"), 3);
  // The table is created but stays empty, even though songs 1 and 2 would form a group if the
  // repair ran.
  EXPECT_EQ(q_int(db, "SELECT COUNT(*) FROM song_versions"), 0);
  // Twelve columns in the older layout and the four added for key and hand-set grid.
  EXPECT_EQ(columns(db, "track_analysis").size(), 16u);
}

// The full-text triggers as catalogs made before the count of order changes hold them.
const char* const kUncountedTriggers = R"sql(
DROP TRIGGER songs_ai; DROP TRIGGER songs_ad; DROP TRIGGER songs_au;
DROP TABLE shown_order_changes;
CREATE TRIGGER songs_ai AFTER INSERT ON songs BEGIN
  INSERT INTO songs_fts(rowid, artist, title, filename, search_norm)
  VALUES (new.id, new.artist, new.title, new.filename, new.search_norm);
END;
CREATE TRIGGER songs_ad AFTER DELETE ON songs BEGIN
  INSERT INTO songs_fts(songs_fts, rowid, artist, title, filename, search_norm)
  VALUES ('delete', old.id, old.artist, old.title, old.filename, old.search_norm);
END;
CREATE TRIGGER songs_au AFTER UPDATE ON songs BEGIN
  INSERT INTO songs_fts(songs_fts, rowid, artist, title, filename, search_norm)
  VALUES ('delete', old.id, old.artist, old.title, old.filename, old.search_norm);
  INSERT INTO songs_fts(rowid, artist, title, filename, search_norm)
  VALUES (new.id, new.artist, new.title, new.filename, new.search_norm);
END;
)sql";

// The stored text of the triggers decides. The known older form is exchanged for the present one,
// while text that differs in any other way is left alone. A fresh file supplies the expected text,
// so the test need not repeat it.
TEST(CatalogInit, TriggersThatCountNoOrderChangesAreReplacedWhenTheyAreTheOlderForm) {
  TempDir dir;
  // Sorted by name, because replaced triggers may sit in the schema in another order than in a
  // fresh file.
  const char* triggers =
      "SELECT group_concat(sql, ';') FROM (SELECT sql FROM sqlite_master WHERE type = 'trigger' "
      "ORDER BY name)";
  auto fresh = open_or_die(dir.path() / "fresh.db");
  ASSERT_TRUE(init_catalog_db(fresh));
  const std::string current = q_text(fresh, triggers);

  auto db = open_or_die(dir.path() / "older.db");
  ASSERT_TRUE(init_catalog_db(db));
  db.exec(
      "INSERT INTO songs (artist, title, filename, filepath, search_norm, is_default_version) "
      "VALUES ('Zoë Park', 'Crème', 'a.mp3', 'a.mp3', 'zoe park creme', 1)");
  // Also drops the table that holds the count, so the initialisation has to create both again.
  db.exec(kUncountedTriggers);
  // Changes the index through the older triggers, which gives the new ones an index that they did
  // not build themselves.
  db.exec("UPDATE songs SET title = 'Rain', search_norm = 'zoe park rain'");
  ASSERT_TRUE(init_catalog_db(db));
  EXPECT_EQ(q_text(db, triggers), current);
  // The index kept by the older triggers is the one the new ones keep on.
  db.exec("UPDATE songs SET title = 'Glass', search_norm = 'zoe park glass'");
  // This is how FTS5 is asked to check itself. A damaged index makes the statement fail, and exec
  // then throws and ends the test.
  db.exec("INSERT INTO songs_fts(songs_fts) VALUES('integrity-check')");
  EXPECT_EQ(search_ids(db, "glass"), std::vector<std::int64_t>{1});
  // The word that the older triggers had indexed must be gone. That works only if the new triggers
  // delete exactly what the older ones inserted.
  EXPECT_TRUE(search_ids(db, "rain").empty());
  // Only the change to Glass is counted: the insert came before the count table was dropped, and
  // the change to Rain ran while there was none.
  EXPECT_EQ(q_int(db, "SELECT changes FROM shown_order_changes"), 1);

  // Triggers in any other hand may index something else: they stay as they are.
  db.exec(
      "DROP TRIGGER songs_ad; CREATE TRIGGER songs_ad AFTER DELETE ON songs BEGIN\n"
      "  INSERT INTO songs_fts(songs_fts, rowid, artist, title, filename, search_norm)\n"
      "  VALUES ('delete', old.id, old.artist, old.title, old.filename, old.search_norm); -- own\n"
      "END");
  // The replaced trigger does the same work and differs only by its layout and a trailing remark,
  // which is already enough for it to be kept.
  const std::string own = q_text(db, triggers);
  ASSERT_TRUE(init_catalog_db(db));
  EXPECT_EQ(q_text(db, triggers), own);
}

// A catalog made before the shown-order index and the count of order changes, that this user
// can only read, is brought up as it stands: nothing written, and searches still answer.
TEST(CatalogInit, AnOlderCatalogOpenedReadOnlyIsReadAsItStands) {
  TempDir dir;
  const auto path = dir.path() / "older.db";
  {
    auto db = open_or_die(path);
    ASSERT_TRUE(init_catalog_db(db));
    db.exec(
        "INSERT INTO songs (artist, title, filename, filepath, search_norm, is_default_version) "
        "VALUES ('Zoë Park', 'Rain', 'a.mp3', 'a.mp3', 'zoe park rain', 1)");
    db.exec(kUncountedTriggers);
    // The shown-order index goes too, so the file lacks everything that the initialisation would
    // otherwise add.
    db.exec("DROP INDEX idx_songs_shown_order");
  }
  const auto schema_of = [&](Connection& db) {
    return q_text(
        db, "SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master ORDER BY name)");
  };
  // Built directly with the read-only flag, because the fixture's helper offers no way to ask for
  // it.
  Connection db(path.string(), SQLite::OPEN_READONLY);
  const std::string before = schema_of(db);
  const auto r = init_catalog_db(db);
  // Being unable to write must not count as a failure here, or a user with read-only access could
  // not open the catalog at all.
  ASSERT_TRUE(r) << display(r.error());
  EXPECT_EQ(schema_of(db), before);
  // The search therefore has to work without the order index and without the count table.
  EXPECT_EQ(search_ids(db, "rain"), std::vector<std::int64_t>{1});
}

TEST(HostConnection, IsOpenedOnceAndRetriedAfterAFailure) {
  TempDir dir;
  // SQLite can create a file but not the folder around it, so the first attempt is bound to fail.
  DbState state{dir.path() / "missing-folder" / "karaoke_catalog.db", std::nullopt};
  auto failed = open_host_db(state);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "unable to open database file");
  // The failed attempt leaves the state empty, which is what lets the next call try again instead
  // of answering with a broken connection.
  EXPECT_FALSE(state.connection);

  std::filesystem::create_directory(dir.path() / "missing-folder");
  auto first = open_host_db(state);
  ASSERT_TRUE(first) << first.error();
  // Opening for the host also creates its tables, not just the file.
  EXPECT_EQ(q_int(**first, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'app_settings'"), 1);
  auto second = open_host_db(state);
  ASSERT_TRUE(second);
  // Both calls answer the same connection, kept in state, so it must not be used after state is
  // gone.
  EXPECT_EQ(*first, *second);
}

// The kind of error supplies the prefix, and the message follows it unchanged.
TEST(CatalogErrorText, IsThePrefixAndTheMessageAlone) {
  EXPECT_EQ(display(CatalogError::io("disk full")), "I/O error: disk full");
  EXPECT_EQ(display(CatalogError::database(std::string(kNoRows))),
            "Database error: Query returned no rows");
  EXPECT_EQ(display({CatalogErrorKind::NotInitialized, "x"}), "Not initialized: x");
}

}  // namespace
}  // namespace orv::catalog
