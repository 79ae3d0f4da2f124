// A stage name's history from the performance history: its songs with counts and catalog
// files, its count and list of performances, archiving it, and artist/title pairs resolved to
// catalog files.
#include "history/singer_lookups.hpp"

#include <gtest/gtest.h>

#include "history/history_db.hpp"
#include "history_fixture.hpp"

namespace orv::history::testing {
namespace {

class SingerLookups : public HistoryTest {
 protected:
  // Throws on failure because the ASSERT macros work only in functions returning void; GoogleTest
  // reports the exception as a failure of the test.
  catalog::Connection history() {
    auto c = open_history_connection(db_path());
    if (!c) throw std::runtime_error(c.error());
    return std::move(*c);
  }
};

TEST_F(SingerLookups, StatsGroupSongsWithoutCaseSpelledAsTheLatestWithTheDefaultFile) {
  seed({{"Ann", "Queen", "Bohemian Rhapsody", "2024-05-03 21:00:00"},
        {"ann", "QUEEN", "bohemian rhapsody", "2024-05-10 22:00:00"},
        {"ANN", "Abba", "Waterloo", "2024-05-04 20:00:00"},
        {"Bob", "Queen", "Bohemian Rhapsody", "2024-06-01 20:00:00"},
        {"Ann", "Nobody", "Not In Catalog", "2024-04-01 20:00:00"}});
  add_song("Queen", "Bohemian Rhapsody", "/k/qa.zip");
  // The default version is added second, so picking the lowest id would wrongly give qa.zip.
  add_song("queen", "BOHEMIAN RHAPSODY", "/k/qb.zip", /*is_default=*/true);
  // w2 goes in before w1, so that the lowest id and the first path in alphabetical order are
  // different files.
  add_song("Abba", "Waterloo", "/k/w2.zip");
  add_song("Abba", "Waterloo", "/k/w1.zip");

  auto db = history();
  // The blanks around the name must be trimmed for it to match any row.
  auto stats = singer_history_stats(db, "  Ann ");
  ASSERT_TRUE(stats) << stats.error();
  ASSERT_EQ(stats->size(), 3u);
  // Ann's two Queen rows, from 3 and 10 May, become one song sung twice, spelled as on the 10th.
  // Bob's later performance must not raise the count or the date.
  EXPECT_EQ(to_json((*stats)[0]).dump(),
            R"({"song_artist":"QUEEN","song_title":"bohemian rhapsody","times_sung":2,)"
            R"("last_sung":"2024-05-10 22:00:00","filepath":"/k/qb.zip"})");
  EXPECT_EQ((*stats)[1].song_title, "Waterloo");
  EXPECT_EQ((*stats)[1].filepath, "/k/w2.zip");  // no default: the lowest id
  // The songs come latest first: 10 May, 4 May, 1 April. One without a catalog file is still
  // listed, with an empty path.
  EXPECT_EQ((*stats)[2].song_title, "Not In Catalog");
  EXPECT_EQ((*stats)[2].filepath, "");
}

TEST_F(SingerLookups, CountAndListOfPerformancesOldestFirstCappedAt5000) {
  // Makes 6000 rows one minute apart, T0 to T5999, with the name's spelling alternating between
  // Zed and zed.
  exec(
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 5999) "
      "INSERT INTO performance_history (singer_name, artist, title, sung_at) "
      "SELECT CASE WHEN i % 2 = 0 THEN 'Zed' ELSE 'zed' END, 'A', 'T' || i, "
      "datetime('2020-01-01', '+' || i || ' minutes') FROM n");
  auto db = history();
  // The count takes in both spellings, 3000 rows each, and is not held to the list's limit.
  EXPECT_EQ(stage_name_history_count(db, " ZED ").value(), 6000);
  EXPECT_EQ(stage_name_history_count(db, "never sung").value(), 0);
  auto list = history_for_singer(db, "Zed");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 5000u);
  EXPECT_EQ(to_json(list->front()).dump(),
            R"({"artist":"A","title":"T0","sung_at":"2020-01-01 00:00:00"})");
  // The limit keeps the oldest rows, T0 to T4999; the newest thousand are the ones left out.
  EXPECT_EQ(list->back().title, "T4999");
}

TEST_F(SingerLookups, ListsSkipRowsThatCannotBeRead) {
  seed({{"Ann", "A", "Good", "2024-01-01 20:00:00"}});
  // The time is stored as a blob, which SQLite keeps as it is in a text column. Such a row is
  // passed over and does not fail the whole list.
  exec(
      "INSERT INTO performance_history (singer_name, artist, title, sung_at) "
      "VALUES ('Ann', 'A', 'Blob', x'00')");
  auto db = history();
  auto list = history_for_singer(db, "Ann");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(list->front().title, "Good");
}

TEST_F(SingerLookups, NamesFoldOnlyAsciiLetters) {
  // Three separate names: ë and Ë are not ASCII and so stay different, and neither equals a plain
  // e.
  seed({{"Zoë", "A", "One", "2024-01-01 20:00:00"},
        {"ZOË", "A", "Two", "2024-01-01 21:00:00"},
        {"zoe", "A", "Three", "2024-01-01 22:00:00"}});
  auto db = history();
  EXPECT_EQ(stage_name_history_count(db, "Zoë").value(), 1);
  EXPECT_EQ(stage_name_history_count(db, "ZOE").value(), 1);
}

TEST_F(SingerLookups, ArchiveMovesEveryCaseOfTheNameAndItsLogRow) {
  seed({{"Ann", "A", "One", "2025-02-01 20:00:00"},
        {"ann", "A", "Two", "2025-02-02 20:00:00"},
        {"ANN", "A", "Three", "2025-02-03 20:00:00"},
        {"Bob", "A", "Four", "2025-02-03 20:00:00"}});
  auto db = history();
  ASSERT_TRUE(catalog::ensure_singer_log(db));
  ASSERT_TRUE(catalog::ensure_singer_log(db));  // a second call changes nothing
  db.exec(
      "INSERT INTO singer_log (name, last_seen, times_seen) VALUES "
      "('Ann', '2025-02-03 20:00:00', 3), ('Bob', '2025-02-03 20:00:00', 1)");

  // The new name is built from the trimmed spelling given here, so rows of Ann, ann and ANN all
  // end up under the lower-case one.
  auto moved = archive_stage_name_history(db, " ann ", "2025-03-01");
  ASSERT_TRUE(moved) << moved.error();
  // Counts the performances moved; the renamed log row is not added to it.
  EXPECT_EQ(*moved, 3);
  EXPECT_EQ(q_rows("SELECT singer_name FROM performance_history ORDER BY id"),
            (std::vector<std::string>{"ann (archived 2025-03-01)", "ann (archived 2025-03-01)",
                                      "ann (archived 2025-03-01)", "Bob"}));
  EXPECT_EQ(q_rows("SELECT name, times_seen FROM singer_log ORDER BY name"),
            (std::vector<std::string>{"ann (archived 2025-03-01)|3", "Bob|1"}));
  // Archiving a name without performances is no error and moves nothing.
  EXPECT_EQ(archive_stage_name_history(db, "Nobody", "2025-03-01").value(), 0);
}

TEST_F(SingerLookups, ArchiveIntoAnExistingArchivedRowDropsTheOldRow) {
  seed({{"Ann", "A", "One", "2025-02-01 20:00:00"}});
  auto db = history();
  ASSERT_TRUE(catalog::ensure_singer_log(db));
  // The archived name already has a log row, so renaming Ann's row would leave two rows of the
  // same name.
  db.exec(
      "INSERT INTO singer_log (name, last_seen) VALUES "
      "('Ann', '2025-02-01 20:00:00'), ('Ann (archived 2025-03-01)', '2025-01-01 20:00:00')");
  EXPECT_EQ(archive_stage_name_history(db, "Ann", "2025-03-01").value(), 1);
  // The row that was there keeps its own last_seen of January, although the dropped row's was
  // later.
  EXPECT_EQ(q_rows("SELECT name, last_seen FROM singer_log"),
            (std::vector<std::string>{"Ann (archived 2025-03-01)|2025-01-01 20:00:00"}));
}

TEST_F(SingerLookups, ResolvesTheFirst200PairsTrimmedToTheDefaultVersion) {
  add_song("Queen", "Bohemian Rhapsody", "/k/qa.zip");
  add_song("Queen", "Bohemian Rhapsody", "/k/qb.zip", /*is_default=*/true);
  add_song("Abba", "Waterloo", "/k/w.zip");
  std::vector<std::pair<std::string, std::string>> pairs{
      {" queen ", "bohemian rhapsody  "}, {"Abba", "Waterloo"}, {"Nobody", "Nothing"}};
  // Fills places 3 to 249 with a pair that resolves, so the list passes the limit of 200 and the
  // last place kept has a known file.
  pairs.resize(250, {"Abba", "Waterloo"});
  auto db = history();
  auto files = resolve_songs_by_meta(db, pairs);
  ASSERT_TRUE(files);
  // Each answer stands at its pair's place, so a pair without a song must give an empty string and
  // not shorten the list.
  ASSERT_EQ(files->size(), 200u);
  EXPECT_EQ((*files)[0], "/k/qb.zip");
  EXPECT_EQ((*files)[1], "/k/w.zip");
  EXPECT_EQ((*files)[2], "");
  EXPECT_EQ((*files)[199], "/k/w.zip");
}

TEST_F(SingerLookups, DatabaseFailuresAreTheDatabasesText) {
  // Only the catalog table goes; performance_history remains, so seeding and opening still work
  // and the failure comes from the stats query itself.
  exec("DROP TABLE songs");
  seed({{"Ann", "A", "One", "2025-02-01 20:00:00"}});
  auto db = history();
  auto stats = singer_history_stats(db, "Ann");
  ASSERT_FALSE(stats);
  // The message is SQLite's own, with nothing put in front.
  EXPECT_EQ(stats.error(), "no such table: songs");
}

}  // namespace
}  // namespace orv::history::testing
