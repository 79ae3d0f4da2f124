// Searches through a kept search connection against the page and count statements, on rows whose
// keys tie, differ in case or hold bytes NOCASE does not fold, and again after the catalog changed
// through another connection, another process and the search connection itself; and how often the
// kept order is read again.
#include "catalog/search_connection.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <utility>

#include "catalog/catalog_song.hpp"
#include "catalog/host_tables.hpp"
#include "catalog/init.hpp"
#include "catalog/library_edits.hpp"
#include "catalog/performance_record.hpp"
#include "catalog/scan_support.hpp"
#include "catalog/song_queries.hpp"
#include "catalog/song_writes.hpp"
#include "catalog/sql.hpp"
#include "catalog/text_keys.hpp"
#include "catalog/versions.hpp"
#include "catalog_fixture.hpp"

namespace orv::catalog {
namespace {

using testing::CatalogTest;
using testing::scanned;

// What a search answered: the page's songs as the interface gets them, the count, or the error.
struct Answer {
  // Holds the serialized JSON text rather than ids, so comparing two answers compares the order of
  // the songs and every serialized column.
  std::string songs;
  std::int64_t total = 0;
  // Filled only when a search fails. The songs are then empty and the total 0, so two failures are
  // equal only if their messages are.
  std::string error;
  bool operator==(const Answer&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Answer& a) {
  return os << "total " << a.total << " error '" << a.error << "' songs " << a.songs;
}

// The reference answer: sorts and counts in SQL on the connection it is given. It takes a row
// offset where by_search takes a page number counted from 1, so callers convert.
Answer by_statements(Connection& db, std::string_view query, std::int64_t offset,
                     std::int64_t limit) {
  Answer a;
  // An exception from either statement becomes an error in r. Whatever was already stored in a is
  // then dropped, so a failure never shows as half an answer.
  auto r = sql::catching([&] {
    SQLite::Statement page(
        db, fmt::format("SELECT {} FROM songs_fts f JOIN songs s ON s.id = f.rowid "
                        "WHERE songs_fts MATCH ? AND (s.version_group_id = 0 OR "
                        "s.is_default_version = 1) ORDER BY s.artist COLLATE NOCASE, s.title "
                        "COLLATE NOCASE LIMIT ? OFFSET ?",
                        kSongColumnsS));
    // The values follow the placeholders, where LIMIT comes before OFFSET, the reverse of this
    // function's own parameters.
    sql::bind_all(page, build_fts_query(query), limit, offset);
    a.songs = serialize_song_list(read_songs(page)).dump();
    // The count ignores the page limits, so a page past the last row still reports the full total.
    a.total = sql::query_int(db,
                             "SELECT COUNT(*) FROM songs_fts f JOIN songs s ON s.id = f.rowid "
                             "WHERE songs_fts MATCH ? AND (s.version_group_id = 0 OR "
                             "s.is_default_version = 1)",
                             build_fts_query(query));
  });
  if (!r) return Answer{{}, 0, r.error().message};
  return a;
}

Answer by_search(SearchConnection& search, std::string_view query, std::int64_t page,
                 std::int64_t size) {
  auto r = search_songs(search, query, page, size);
  if (!r) return Answer{{}, 0, r.error().message};
  return Answer{serialize_song_list(r->songs).dump(), r->total_count, ""};
}

class SearchConnectionTest : public CatalogTest {
 protected:
  void SetUp() override {
    CatalogTest::SetUp();
    // The first three are one key under NOCASE, which folds ASCII letters only; the two accented
    // spellings therefore stay different keys. "Love" is a prefix of others, which checks that the
    // shorter key sorts first.
    const char* artists[] = {"Love Hour", "LOVE HOUR", "love hour", "Love Hours", "Love",
                             "Lové Hour", "LOVÉ Hour", "Love_Hour", "Love[Hour",  "Zoë Park"};
    // Three spellings of the artist and three of the title make nine pairs with one and the same
    // NOCASE key, so pages must often be cut inside a tie.
    const char* titles[] = {"Rain", "rain", "RAIN", "Rain Dance", "Rai", "Raín", "Don't Stop"};
    add_crossed_catalog(artists, titles);
    // An ASSERT inside a helper only leaves the helper, so its failure has to be looked for here
    // before going on.
    ASSERT_FALSE(HasFatalFailure());
    // Without hidden versions, the filter on shown songs would have nothing to leave out and the
    // comparisons would not test it.
    ASSERT_GT(testing::q_int(*db, "SELECT COUNT(*) FROM songs WHERE is_default_version = 0"), 0);
    // A second connection to the same file. Edits made through db therefore reach it as another
    // connection's commits.
    auto opened = SearchConnection::open(db_path);
    ASSERT_TRUE(opened) << display(opened.error());
    search.emplace(std::move(*opened));
  }

  // Every query of the table, in pages of several sizes, through the kept connection and as the
  // statements read the file through `db`.
  void expect_same(const char* what) {
    // Besides case and accents, these bring several words, a word made to match nothing, and
    // characters that mean something to FTS5 or SQL, such as a lone double quote.
    const char* queries[] = {"love",     "LOVE rain", "rain",      "lové", "LOVÉ",
                             "hour rai", "zoe park",  "xyzzy",     "lov",  "\"rain",
                             "don't",    "love_",     "Raín dance"};
    for (const char* query : queries) {
      // 13 queries, 4 sizes and 4 pages make 208 searches a call. Size 1 shows the place of each
      // single row within a tie; page 40 of size 200 starts at offset 7800, to reach past the end.
      for (std::int64_t size : {1, 7, 50, 200}) {
        for (std::int64_t page : {1, 2, 3, 40}) {
          // Page 3 of size 7 becomes offset 14 for the statements.
          EXPECT_EQ(by_search(*search, query, page, size),
                    by_statements(*db, query, (page - 1) * size, size))
              << what << ": " << query << " page " << page << " size " << size;
        }
      }
    }
  }

  std::optional<SearchConnection> search;
};

TEST_F(SearchConnectionTest, KeptOrderAnswersAsTheStatementsAndFollowsEveryChange) {
  expect_same("as built");
  // One read of the order served every search of the table.
  EXPECT_EQ(search->ranks().reads(), 1u);
  const Answer before = by_search(*search, "love", 1, 5);

  // Committed through another connection: a new first song, a version shown, a song gone, an
  // artist's case changed (equal keys then tie by id again).
  db->exec(
      "INSERT INTO songs (artist, title, filename, filepath) "
      "VALUES ('Aardvark Love', 'Rain', 'first.mp3', 'Love/first.mp3')");
  db->exec(
      "UPDATE songs SET is_default_version = 1 WHERE id = (SELECT min(id) FROM songs "
      "WHERE version_group_id <> 0 AND is_default_version = 0)");
  db->exec("DELETE FROM songs WHERE filepath = 'Loose/3.mp3'");
  db->exec("UPDATE songs SET artist = 'lOVE hOUR' WHERE id % 7 = 1");
  // 'Aardvark Love' matches and sorts ahead of the others, so the first page has to change. This
  // is also the first search after the edits, the one that must notice them.
  EXPECT_NE(by_search(*search, "love", 1, 5), before);
  expect_same("after changes through another connection");
  // Four separate commits cost one read, because the order is read when a search next needs it and
  // not once for each commit.
  EXPECT_EQ(search->ranks().reads(), 2u);

  // Through the search connection itself, which `PRAGMA data_version` does not report.
  search->db().exec("UPDATE songs SET title = 'A Love Song' WHERE id % 9 = 4");
  expect_same("after a change through the search connection");
  search->db().exec("BEGIN");
  search->db().exec("UPDATE songs SET artist = 'AAA' WHERE id % 4 = 2");
  search->db().exec("ROLLBACK");
  expect_same("after a rolled-back change through the search connection");
  // The edit cost the third read and the rolled-back one the fourth: a rollback on the search
  // connection itself is not told apart from a change, unlike one made through another connection.
  EXPECT_EQ(search->ranks().reads(), 4u);
}

TEST_F(SearchConnectionTest, RowsTheOrderDoesNotModelAreLeftToTheStatements) {
  expect_same("as built");
  // NOCASE stops at a NUL byte: these tie whatever follows it.
  db->exec(
      "UPDATE songs SET artist = CAST(X'4C6F766500' AS TEXT) || char(90 - id % 3) "
      "WHERE id % 17 = 3");
  // The character after the NUL is Z, Y or X by id % 3, so an order that looked past the NUL would
  // part rows that NOCASE holds equal.
  expect_same("a NUL byte inside an artist");
  // A TEXT column keeps a blob as a blob, and SQLite sorts blobs after all text without using the
  // collation. The rows with a NUL are still there too.
  db->exec("UPDATE songs SET title = X'52' WHERE id % 23 = 5");
  expect_same("a title stored as a blob");
}

TEST_F(SearchConnectionTest, FarApartIdsAreOrderedToo) {
  // One id does not fit in 32 bits and the other is negative, so neither can serve as a small
  // index into an array. Both rows have keys that tie with songs already there.
  db->exec(
      "INSERT INTO songs (id, artist, title, filename, filepath) VALUES "
      "(4000000000000, 'Love Hour', 'Rain', 'far.mp3', 'Love/far.mp3'), "
      "(-7, 'love hour', 'rain', 'below.mp3', 'Love/below.mp3')");
  expect_same("ids far apart");
}

TEST_F(SearchConnectionTest, AnOlderCatalogWithoutTheShownOrderIndexGainsItAndAnswersAlike) {
  db->exec("DROP INDEX idx_songs_shown_order");
  expect_same("without the index");
  // Run on a catalog that already holds songs, this has to add the missing index and leave the
  // rows alone.
  ASSERT_TRUE(init_catalog_db(*db));
  // The exact text is pinned because SQLite uses a partial index only where the query's condition
  // implies the index's own, and a collation only where it matches the one sorted by.
  EXPECT_EQ(testing::q_text(*db,
                            "SELECT sql FROM sqlite_master WHERE name = "
                            "'idx_songs_shown_order'"),
            "CREATE INDEX idx_songs_shown_order ON songs(artist COLLATE NOCASE, title COLLATE "
            "NOCASE, id, version_group_id, is_default_version) WHERE version_group_id = 0 OR "
            "is_default_version = 1");
  expect_same("with the index made on start-up");
}

TEST_F(SearchConnectionTest, InsideTheCallersTransactionItSeesOnlyWhatIsThere) {
  expect_same("as built");
  search->db().exec("BEGIN");
  search->db().exec(
      "INSERT INTO songs (artist, title, filename, filepath) "
      "VALUES ('Aardvark Love', 'Rain', 'first.mp3', 'Love/first.mp3')");
  // The new row is not committed, so only the search connection can see it; the statements must
  // run there as well, not through db.
  EXPECT_EQ(by_search(*search, "love", 1, 3), by_statements(search->db(), "love", 0, 3));
  EXPECT_EQ(by_search(*search, "aardvark", 1, 5).total, 1);
  search->db().exec("ROLLBACK");
  // The order used inside the transaction held the new row, so it must not outlive the rollback.
  EXPECT_EQ(by_search(*search, "aardvark", 1, 5).total, 0);
  expect_same("after the rollback");
}

TEST_F(SearchConnectionTest, WritesThatLeaveTheOrderAsItIsDoNotReadItAgain) {
  // Tables the show writes to beside the songs; made before the first search, as at start-up.
  ASSERT_TRUE(ensure_app_settings_table(*db));
  ASSERT_TRUE(record_performance_history(db_path, {"Ann"}, "Love Hour", "Rain", std::nullopt));
  expect_same("as built");
  ASSERT_EQ(search->ranks().reads(), 1u);
  const struct {
    const char* what;
    // Returns void because the ASSERT macros used in these lambdas leave by a plain return.
    std::function<void()> write;
  } writes[] = {
      {"a play counted", [&] { ASSERT_TRUE(bump_song_play_count(db_path, "love hour", "rain")); }},
      {"a performance written",
       [&] {
         ASSERT_TRUE(record_performance_history(db_path, {"Bob"}, "Zoë Park", "Rai", std::nullopt));
       }},
      {"a setting written", [&] { ASSERT_TRUE(write_app_setting(*db, "theme", "dark")); }},
      {"shown columns outside the order",
       [&] { db->exec("UPDATE songs SET format = 'mp4', play_count = 7 WHERE id % 4 = 0"); }},
      {"the order's columns set to what they hold",
       [&] { db->exec("UPDATE songs SET artist = artist, title = title"); }},
      {"an edit of the order rolled back",
       [&] {
         db->exec("BEGIN");
         db->exec("UPDATE songs SET artist = 'AAA' WHERE id % 3 = 1");
         db->exec("DELETE FROM songs WHERE filepath LIKE 'Loose/%'");
         db->exec("ROLLBACK");
       }},
  };
  for (const auto& w : writes) {
    w.write();
    ASSERT_FALSE(HasFatalFailure()) << w.what;
    expect_same(w.what);
    // The count stays at 1 through all six writes; it is not reset between them, so one needless
    // read also shows in the cases after it.
    EXPECT_EQ(search->ranks().reads(), 1u) << w.what;
  }
}

TEST_F(SearchConnectionTest, EveryEditOfTheOrderReadsItAgainWhoeverMadeIt) {
  expect_same("as built");
  // A song alone (no version rows refer to it), and another one's path.
  const std::string alone =
      "(SELECT min(id) FROM songs WHERE id NOT IN (SELECT song_id FROM song_versions) AND "
      "artist <> '')";
  const struct {
    const char* what;
    std::function<void()> write;
  } edits[] = {
      {"a song added",
       [&] {
         db->exec(
             "INSERT INTO songs (artist, title, filename, filepath, is_default_version) "
             "VALUES ('Aardvark Love', 'Rain', 'first.mp3', 'Love/first.mp3', 1)");
       }},
      {"a song removed", [&] { db->exec("DELETE FROM songs WHERE filepath = 'Loose/3.mp3'"); }},
      {"an artist", [&] { db->exec("UPDATE songs SET artist = 'Love' WHERE id % 11 = 4"); }},
      {"a title", [&] { db->exec("UPDATE songs SET title = 'Rai' WHERE id % 13 = 2"); }},
      {"a version shown",
       [&] {
         // Shows a hidden song through the is_default_version half of the filter; the next case
         // does so through version_group_id = 0.
         db->exec(
             "UPDATE songs SET is_default_version = 1 WHERE id = (SELECT min(id) FROM songs "
             "WHERE version_group_id <> 0 AND is_default_version = 0)");
       }},
      {"a version taken out of its group",
       [&] {
         db->exec(
             "UPDATE songs SET version_group_id = 0 WHERE id = (SELECT max(id) FROM songs "
             "WHERE version_group_id <> 0 AND is_default_version = 0)");
       }},
      {"a new id", [&] { db->exec("UPDATE songs SET id = 90000 WHERE id = " + alone); }},
      {"a path taken over, deleting the row that had it",
       [&] {
         // The other row holds this path already, so REPLACE deletes it. SQLite runs delete
         // triggers for such a row only with recursive_triggers on, so the removal has to be
         // noticed in some other way.
         db->exec("UPDATE OR REPLACE songs SET filepath = (SELECT filepath FROM songs WHERE id = " +
                  alone + ") WHERE filepath = 'Loose/4.mp3'");
       }},
      {"an edit in another process",
       [&] {
         const std::string cmd =
             fmt::format("sqlite3 '{}' \"UPDATE songs SET artist = 'Zoë Park' WHERE id = 12\"",
                         db_path.string());
         // Needs the sqlite3 command-line tool. If it is missing, the test stops here rather than
         // at a puzzling count of reads.
         ASSERT_EQ(std::system(cmd.c_str()), 0);
       }},
      {"a bulk import, its triggers set aside",
       [&] {
         auto upsert = SongUpsert::prepare(*db);
         ASSERT_TRUE(upsert);
         // The triggers are set aside and restored within one transaction, and an error from any
         // step is returned to run_in_transaction.
         ASSERT_TRUE(run_in_transaction(*db, [&]() -> std::expected<void, CatalogError> {
           if (auto r = begin_bulk_import(*db); !r) return r;
           for (const char* artist : {"Love Hour", "AAA Love", "love hours"}) {
             auto s = scanned(artist, "Rain", fmt::format("Bulk/{}.mp3", artist));
             if (auto r = upsert->run(s, search_norm_for(s.artist, s.title, s.filename),
                                      make_group_key(s.artist, s.title));
                 !r)
               return r;
           }
           return end_bulk_import(*db);
         }));
       }},
      {"the library cleared", [&] { ASSERT_TRUE(clear_song_library(*db)); }},
  };
  std::uint64_t reads = search->ranks().reads();
  for (const auto& e : edits) {
    e.write();
    ASSERT_FALSE(HasFatalFailure()) << e.what;
    expect_same(e.what);
    // Exactly one more read for each edit: none would mean a stale order, two a needless read
    // among the searches that follow.
    EXPECT_EQ(search->ranks().reads(), ++reads) << e.what;
  }
  EXPECT_EQ(by_search(*search, "love", 1, 5).total, 0);
}

TEST_F(SearchConnectionTest, ARegroupWithItsUpdateTriggerSetAsideReadsTheOrderAgain) {
  // Enough songs in pairs of brands, none grouped yet, that the regroup sets the trigger aside.
  auto upsert = SongUpsert::prepare(*db);
  ASSERT_TRUE(upsert);
  db->exec("BEGIN");
  for (int i = 0; i < 2400; ++i) {
    // i / 2 pairs the songs and i % 2 gives the pair different brands: 4 and 5 are both "Song 2",
    // one SC and one ZM.
    const auto s = scanned("Love Hour", fmt::format("Song {}", i / 2),
                           fmt::format("Many/{}.mp3", i), i % 2 ? "ZM" : "SC");
    ASSERT_TRUE(upsert->run(s, search_norm_for(s.artist, s.title, s.filename),
                            make_group_key(s.artist, s.title)));
  }
  db->exec("COMMIT");
  expect_same("before the regroup");
  const auto reads = search->ranks().reads();
  ASSERT_TRUE(regroup_all_versions(*db));
  expect_same("after the regroup");
  // The regroup changes which versions are shown with no update trigger to count it, yet it must
  // still cost one read.
  EXPECT_EQ(search->ranks().reads(), reads + 1);
}

TEST_F(SearchConnectionTest, WithTriggersInAnotherHandAnyCommitReadsTheOrderAgain) {
  // The update trigger as a catalog made before the count holds it, not counting anything.
  db->exec(
      "DROP TRIGGER songs_au; "
      "CREATE TRIGGER songs_au AFTER UPDATE ON songs BEGIN\n"
      "  INSERT INTO songs_fts(songs_fts, rowid, artist, title, filename, search_norm)\n"
      "  VALUES ('delete', old.id, old.artist, old.title, old.filename, old.search_norm);\n"
      "  INSERT INTO songs_fts(rowid, artist, title, filename, search_norm)\n"
      "  VALUES (new.id, new.artist, new.title, new.filename, new.search_norm);\n"
      "END");
  expect_same("as built");
  ASSERT_EQ(search->ranks().reads(), 1u);
  ASSERT_TRUE(bump_song_play_count(db_path, "love hour", "rain"));
  expect_same("after a play counted");
  // A play count does not touch the order, but with a trigger that counts nothing a commit cannot
  // be told from an edit, so it costs a read.
  EXPECT_EQ(search->ranks().reads(), 2u);
  db->exec("UPDATE songs SET artist = 'AAA' WHERE id % 3 = 1");
  expect_same("after an edit of the order");
  EXPECT_EQ(search->ranks().reads(), 3u);
  // Start-up brings this form up to date; from then on a play counted keeps the order.
  ASSERT_TRUE(init_catalog_db(*db));
  expect_same("after start-up");
  // Start-up itself costs one read, the last before the restored trigger lets play counts pass.
  EXPECT_EQ(search->ranks().reads(), 4u);
  ASSERT_TRUE(bump_song_play_count(db_path, "love hour", "rain"));
  expect_same("after a play counted again");
  EXPECT_EQ(search->ranks().reads(), 4u);
}

// Four searches at once, as the host link's searchers run them: each gives its connection back
// and the next four find theirs kept, with the order already read.
TEST(SearchConnections, SearchesRunningTogetherEachKeepTheirConnection) {
  testing::TempDir dir;
  const auto path = dir.path() / "karaoke_catalog.db";
  {
    auto db = testing::open_or_die(path);
    ASSERT_TRUE(init_catalog_db(db));
    ASSERT_TRUE(upsert_song(db, scanned("Aardvark", "Rain", "Songs/rain.mp3")));
  }
  SearchConnections kept;
  for (int round = 0; round < 2; ++round) {
    // Holding all four until the round ends keeps take from handing out one connection twice, so
    // the second round finds four with their order read only if the pool kept them all.
    std::vector<SearchConnection> busy;
    for (int i = 0; i < 4; ++i) {
      auto search = kept.take(path);
      ASSERT_TRUE(search);
      // A connection new to the pool has not read the order yet.
      EXPECT_EQ(search->ranks().reads(), round == 0 ? 0u : 1u) << "round " << round;
      ASSERT_TRUE(search_songs(*search, "rain", 1, 10));
      busy.push_back(std::move(*search));
    }
    for (auto& search : busy) kept.give_back(std::move(search));
  }
}

TEST(SearchConnections, AKeptConnectionServesTheNextSearchUntilItsFileIsReplaced) {
  testing::TempDir dir;
  const auto path = dir.path() / "karaoke_catalog.db";
  const auto other = dir.path() / "other.db";
  // The two files differ only in the artist, so a search for either name tells which file
  // answered.
  for (const auto& [file, artist] : {std::pair{path, "Aardvark"}, std::pair{other, "Zebra"}}) {
    auto db = testing::open_or_die(file);
    ASSERT_TRUE(init_catalog_db(db));
    ASSERT_TRUE(upsert_song(db, scanned(artist, "Rain", "Songs/rain.mp3")));
  }
  auto total = [](SearchConnection& search, std::string_view query) {
    auto page = search_songs(search, query, 1, 10);
    // -1 sets a failed search apart from one that found nothing.
    return page ? page->total_count : -1;
  };
  SearchConnections kept;
  {
    auto search = kept.take(path);
    ASSERT_TRUE(search);
    EXPECT_EQ(total(*search, "aardvark"), 1);
    kept.give_back(std::move(*search));
  }
  {
    // The same connection: its order is not read again.
    auto search = kept.take(path);
    ASSERT_TRUE(search);
    EXPECT_EQ(total(*search, "rain"), 1);
    EXPECT_EQ(search->ranks().reads(), 1u);
    kept.give_back(std::move(*search));
  }
  // The pool still holds a connection to the old file here. The -wal and -shm files go too, since
  // a leftover log must not be paired with the new database; removing a file that does not exist
  // is no error.
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
  std::filesystem::copy_file(other, path);
  auto search = kept.take(path);
  ASSERT_TRUE(search);
  // A connection still on the removed file would find 1 here, so 0 shows that take opened the new
  // one.
  EXPECT_EQ(total(*search, "aardvark"), 0);
  EXPECT_EQ(total(*search, "zebra"), 1);
}

}  // namespace
}  // namespace orv::catalog
