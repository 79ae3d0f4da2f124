// Other hosts' history databases: OpenKJ's layout by its join, other layouts by the column
// roles and the largest qualifying table, names that need quoting, and a file that is never
// written and whose schema cannot run anything.
#include "history/sqlite_history.hpp"

#include <gtest/gtest.h>

#include "history_fixture.hpp"

namespace orv::history::testing {
namespace {

class HostDatabases : public HistoryTest {
 protected:
  // The connection closes on return, so the script's changes are in the file before a test reads
  // it or compares its bytes.
  fs::path make_db(const std::string& name, const std::string& sql) const {
    const fs::path p = dir() / name;
    SQLite::Database db(p.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec(sql);
    return p;
  }
};

TEST(HistoryColumnRoles, FirstQualifyingColumnPerRole) {
  struct Case {
    std::vector<std::string> names;
    // The position of the column chosen for each role, or nothing when no column qualifies.
    std::optional<std::size_t> singer, title, artist, date, count;
  };
  // One column may fill two roles: timestamp is expected as both the date and the count. A name
  // that merely contains a role's word need not qualify, as username and songs show.
  const std::vector<Case> cases = {
      {{"SingerName", "Song_Title", "Artist", "LastPlayed", "TimesSung"}, 0, 1, 2, 3, 4},
      // TimesSung before LastPlayed: it contains "sung", so it is the date.
      {{"SingerName", "Song_Title", "Artist", "TimesSung", "LastPlayed"}, 0, 1, 2, 3, 3},
      {{"handle", "song", "played", "datesung", "plays"}, 0, 1, {}, 3, 4},
      {{"Name", "TITLE", "time", "playcount"}, 0, 1, {}, 2, 3},
      {{"performer_id", "songname", "timestamp"}, 0, 1, {}, 2, 2},
      {{"username", "songs"}, {}, {}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    const HistoryColumns r = history_columns(c.names);
    SCOPED_TRACE(c.names.front());
    EXPECT_EQ(r.singer, c.singer);
    EXPECT_EQ(r.title, c.title);
    EXPECT_EQ(r.artist, c.artist);
    EXPECT_EQ(r.date, c.date);
    EXPECT_EQ(r.count, c.count);
  }
}

TEST_F(HostDatabases, OpenKjLayoutIsReadByItsJoinEvenWhenOtherTablesQualify) {
  // The table named bigger has a singer and a title column and would qualify in a scan, so its
  // absence from the result shows that the join was used.
  const auto p = make_db("openkj.sqlite", R"sql(
CREATE TABLE historySingers(id INTEGER PRIMARY KEY, name TEXT);
CREATE TABLE historySongs(id INTEGER PRIMARY KEY, historySinger INT, artist TEXT, title TEXT,
                          lastplay TIMESTAMP, plays INT);
CREATE TABLE bigger(singer TEXT, title TEXT);
INSERT INTO bigger VALUES ('x','y'),('x','y'),('x','y'),('x','y');
INSERT INTO historySingers VALUES (1, 'Ann'), (2, 'Bob');
INSERT INTO historySongs VALUES (1, 1, 'Abba', 'Waterloo', '2024-03-02 21:15:00', 3),
  (2, 1, NULL, 'No Artist', NULL, NULL), (3, 2, 'B', 'Text plays', '2024', 'three'),
  (4, 9, 'Orphan', 'No singer', '2024', 1);
)sql");
  auto read = read_sqlite_history(p);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->label, "OpenKJ history database");
  // NULL artist and date become empty text and NULL plays count as 1. Song 4 names singer 9, who
  // is not in historySingers, so the join drops it; song 3, with text for its plays, is left out
  // too.
  EXPECT_EQ(read->plays,
            (std::vector<ImportedPlay>{{"Ann", "Abba", "Waterloo", "2024-03-02 21:15:00", 3},
                                       {"Ann", "", "No Artist", "", 1}}));
}

TEST_F(HostDatabases, OpenKjLayoutWithAMissingColumn) {
  // Both OpenKJ tables are present, so the file is taken for that layout and the missing artist
  // column is an error; no scan of the tables follows.
  const auto p = make_db("broken.sqlite", R"sql(
CREATE TABLE historySingers(id INTEGER PRIMARY KEY, name TEXT);
CREATE TABLE historySongs(id INTEGER PRIMARY KEY, historySinger INT, title TEXT);
)sql");
  EXPECT_EQ(read_sqlite_history(p).error(), "Unrecognized OpenKJ schema: no such column: h.artist");
}

TEST_F(HostDatabases, OtherLayoutsTakeTheLargestQualifyingTable) {
  // With only one of the two OpenKJ tables the file is scanned. The notes table has the most rows,
  // four against three, but no singer or title column, so the quoted table must win.
  const auto p = make_db("host.db", R"sql(
CREATE TABLE historySingers(id INTEGER PRIMARY KEY, name TEXT);
CREATE TABLE "odd ""quoted"" table"("Singer Name", "Song_Title" TEXT, "Artist" TEXT,
  "LastPlayed", "TimesSung" INT);
CREATE TABLE small(singer TEXT, title TEXT);
CREATE TABLE emptyone(singer TEXT, title TEXT);
CREATE TABLE notes(body TEXT);
INSERT INTO small VALUES ('a', 'b');
INSERT INTO notes VALUES ('x'), ('y'), ('z'), ('w');
INSERT INTO "odd ""quoted"" table" VALUES ('Ann', 'Waterloo', 'Abba', '2024-03-02', 2),
  ('Bob', 'Unix time', NULL, 1709414100, 'five'), (7, x'41', 'A', 'd', 1);
)sql");
  auto read = read_sqlite_history(p);
  ASSERT_TRUE(read) << read.error();
  // The label shows the table's name as it is, without the doubled quotes that SQL needs.
  EXPECT_EQ(read->label, "SQLite database (table \"odd \"quoted\" table\")");
  // Unlike in the join, odd values do not cost the row here: the numeric date and the numeric
  // singer become empty, the text count becomes 1, and the blob x'41' is read as the text A.
  EXPECT_EQ(read->plays, (std::vector<ImportedPlay>{{"Ann", "Abba", "Waterloo", "2024-03-02", 2},
                                                    {"Bob", "", "Unix time", "", 1},
                                                    {"", "A", "", "d", 1}}));
}

TEST_F(HostDatabases, EqualCountsKeepTheEarlierTable) {
  // One row each: a later table has to hold more rows to replace the one already found.
  const auto p = make_db("tie.db", R"sql(
CREATE TABLE first(singer TEXT, title TEXT);
CREATE TABLE second(performer TEXT, song TEXT);
INSERT INTO first VALUES ('A', '1'); INSERT INTO second VALUES ('B', '2');
)sql");
  auto read = read_sqlite_history(p);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->label, "SQLite database (table \"first\")");
}

TEST_F(HostDatabases, NoQualifyingTableAndUnopenableFiles) {
  const auto p = make_db("none.db", R"sql(
CREATE TABLE historySongs(singer TEXT, title TEXT);
CREATE TABLE empty(singer TEXT, title TEXT);
)sql");
  // Only one of OpenKJ's tables: scanned like any other; both candidates are empty.
  EXPECT_EQ(read_sqlite_history(p).error(), kNoHistoryTable);
  // The length of 16 keeps the zero byte that ends SQLite's header text; without it the string
  // would stop at 15 characters. The header is right but the rest is not.
  const auto garbage =
      write("garbage.db", std::string("SQLite format 3\0", 16) + std::string(200, 'x'));
  auto bad = read_sqlite_history(garbage);
  ASSERT_FALSE(bad);
  // There is no "Could not open database" in front, unlike for the missing file: SQLite opens a
  // file without reading it, so this error comes up only at the first read.
  EXPECT_EQ(bad.error(), "file is not a database");
  EXPECT_EQ(read_sqlite_history(dir() / "missing.db").error(),
            "Could not open database: unable to open database file");
}

TEST_F(HostDatabases, TheFileIsNeverWrittenAndItsSchemaCannotRunFunctions) {
  // A view whose reading would call a function with side effects, and a trigger: neither may
  // run, and the file stays byte for byte as it was.
  const auto p = make_db("hostile.db", R"sql(
CREATE TABLE history(singer TEXT, title TEXT, stamp TEXT DEFAULT (random()));
INSERT INTO history(singer, title) VALUES ('Ann', 'Waterloo');
CREATE TABLE log(x);
CREATE TRIGGER t AFTER INSERT ON history BEGIN INSERT INTO log VALUES (1); END;
CREATE VIEW v AS SELECT load_extension('/nonexistent') AS singer, 'x' AS title;
)sql");
  // Taken after make_db has closed its connection, so any difference later comes from the reading.
  const std::string before = read_text(p);
  auto read = read_sqlite_history(p);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->plays.size(), 1u);
  EXPECT_EQ(read_text(p), before);
  // Opens the file directly to show that the connection itself refuses writes, not just that the
  // reader makes none.
  auto db = open_foreign_database(p);
  ASSERT_TRUE(db);
  EXPECT_ANY_THROW(db->exec("INSERT INTO history(singer, title) VALUES ('x', 'y')"));
  // A quote inside a name is doubled, so it cannot end the quoted name early.
  EXPECT_EQ(quote_identifier("a\"b"), "\"a\"\"b\"");
}

}  // namespace
}  // namespace orv::history::testing
