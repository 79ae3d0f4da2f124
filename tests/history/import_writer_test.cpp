// The one writer of every import: one transaction, the per-line clamp, skipped plays, the
// distinct singers, and the singer log's rule for imported visits.
#include "history/import_writer.hpp"

#include <gtest/gtest.h>

#include "history_fixture.hpp"

namespace orv::history::testing {
namespace {

class ImportWriter : public HistoryTest {};

// The count of each play is held between 1 and 1000: 0 and -4 are written once, 5000 a thousand
// times. A play whose singer or title is blank after trimming is skipped without an error.
TEST_F(ImportWriter, ClampsCountsSkipsUnusablePlaysAndCountsSingersOnce) {
  const std::vector<ImportedPlay> plays{
      {" Ann ", " Abba ", " Waterloo ", " 2024-03-02 21:15:00 ", 0},
      {"ann", "", "Fernando", "02/03/2024", -4},
      {"ANN", "X", "Big", "2024-01-01 20:00:00", 5000},
      {"  ", "X", "No singer", "", 1},
      {"Bob", "X", "   ", "", 1},
      {"Zo\u00eb", "X", "One", "2024-01-01 20:00:00", 2},
      {"ZO\u00cb", "X", "Two", "2024-01-01 20:00:00", 1},
  };
  auto summary = write_imported_history(db_path(), plays, "CSV export");
  ASSERT_TRUE(summary) << summary.error();
  // The total is 1 + 1 + 1000 + 2 + 1 = 1005. The two singers are Ann in three spellings and Zoë
  // in two, so this count folds the case of accented letters, unlike the log checked below.
  EXPECT_EQ(to_json(*summary).dump(),
            R"x({"performances":1005,"singers":2,"detail":"Imported 1005 performances for 2 )x"
            R"x(singers (CSV export)"})x");
  EXPECT_EQ(q_int("SELECT COUNT(*) FROM performance_history WHERE title = 'Big' "
                  "AND sung_at = '2024-01-01 20:00:00' AND source = 'import'"),
            1000);
  // Ordering by id shows that rows go in as the plays are listed, the copies of one play side by
  // side. Each row keeps the singer's spelling from its own play, and "02/03/2024" is stored as it
  // came.
  EXPECT_EQ(q_rows("SELECT singer_name, artist, title, sung_at FROM performance_history "
                   "WHERE title <> 'Big' ORDER BY id"),
            (std::vector<std::string>{
                "Ann|Abba|Waterloo|2024-03-02 21:15:00", "ann||Fernando|02/03/2024",
                "Zo\u00eb|X|One|2024-01-01 20:00:00", "Zo\u00eb|X|One|2024-01-01 20:00:00",
                "ZO\u00cb|X|Two|2024-01-01 20:00:00"}));
  // One log row for Ann's three spellings, the first spelling kept, the greatest text date;
  // the NOCASE name keeps the two accented spellings apart.
  EXPECT_EQ(q_rows("SELECT name, last_seen, times_seen FROM singer_log ORDER BY name"),
            (std::vector<std::string>{"Ann|2024-03-02 21:15:00|1", "ZO\u00cb|2024-01-01 20:00:00|1",
                                      "Zo\u00eb|2024-01-01 20:00:00|1"}));
}

TEST_F(ImportWriter, UndatedPlaysTakeTheImportsUtcMomentAndALaterLogDateStays) {
  // The log is filled before the import, so the test meets singers already known: one seen later
  // than the import, one seen earlier, and Cy, who is new.
  exec(
      "CREATE TABLE IF NOT EXISTS singer_log (name TEXT PRIMARY KEY COLLATE NOCASE, "
      "last_seen TEXT NOT NULL, times_seen INTEGER NOT NULL DEFAULT 1)");
  exec(
      "INSERT INTO singer_log VALUES ('Ann', '2999-01-01 00:00:00', 7), "
      "('Bob', '2000-01-01 00:00:00', 2)");
  // Reading the database clock before and after brackets the import's own stamp. All three have
  // the same text form, so comparing strings compares times, and equal seconds are allowed.
  const std::string before = q_text("SELECT datetime('now')");
  auto summary = write_imported_history(
      db_path(), {{"ann", "A", "T", "", 3}, {"Bob", "A", "T", "", 1}, {"Cy", "A", "T", "", 1}},
      "song-per-line list");
  ASSERT_TRUE(summary) << summary.error();
  const std::string after = q_text("SELECT datetime('now')");
  // The five rows from three plays share one moment. A clock read per row could give them
  // different seconds.
  EXPECT_EQ(q_int("SELECT COUNT(DISTINCT sung_at) FROM performance_history"), 1);
  const std::string stamp = q_text("SELECT sung_at FROM performance_history LIMIT 1");
  EXPECT_LE(before, stamp);
  EXPECT_LE(stamp, after);
  // Ann's date from 2999 stays because it is the greater, and Bob's moves up to the stamp. An
  // imported visit does not raise times_seen: 7 and 2 remain, and only the new Cy starts at 1.
  EXPECT_EQ(q_rows("SELECT name, last_seen, times_seen FROM singer_log ORDER BY name"),
            (std::vector<std::string>{"Ann|2999-01-01 00:00:00|7", "Bob|" + stamp + "|2",
                                      "Cy|" + stamp + "|1"}));
}

// The trigger lets 49 inserts through and aborts the 50th, so empty tables afterwards prove that
// the earlier rows were rolled back too. The trigger's own message comes back as the error.
TEST_F(ImportWriter, AFailureOnTheFiftiethPlayLeavesNothingWritten) {
  exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON performance_history "
      "WHEN NEW.title = 'T50' BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
  std::vector<ImportedPlay> plays;
  for (int i = 1; i <= 60; ++i) plays.push_back({"Ann", "A", "T" + std::to_string(i), "", 1});
  auto summary = write_imported_history(db_path(), plays, "CSV export");
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error(), "refused by the test");
  EXPECT_EQ(q_int("SELECT COUNT(*) FROM performance_history"), 0);
  EXPECT_EQ(q_int("SELECT COUNT(*) FROM singer_log"), 0);
}

// An empty list is an error, but a list whose plays are all skipped is a success that reports
// zero.
TEST_F(ImportWriter, EmptyAndAllSkippedLists) {
  EXPECT_EQ(write_imported_history(db_path(), {}, "CSV export").error(), kNoHistoryRows);
  auto none = write_imported_history(db_path(), {{"", "A", "T", "", 1}}, "CSV export");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->detail, "Imported 0 performances for 0 singers (CSV export)");
}

}  // namespace
}  // namespace orv::history::testing
