// The history exports: the CSV byte for byte, the OpenKJ database as the sqlite3 command line
// reads it, destinations that are the application's own files, and failures that keep the
// file that was there.
#include "history/history_export.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdio>

#include "core/write_destination.hpp"
#include "history/report.hpp"
#include "history_fixture.hpp"

namespace orv::history::testing {
namespace {

// The standard output of a command, or none when it could not run.
std::optional<std::string> run(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  if (::pclose(pipe) != 0) return std::nullopt;
  return out;
}

std::string sqlite3(const fs::path& db, const std::string& sql) {
  auto out = run("sqlite3 '" + db.string() + "' \"" + sql + "\"");
  if (!out) ADD_FAILURE() << "sqlite3 could not run: " << sql;
  return out.value_or("");
}

// The own files of the data folder that holds `db`, as the app layer lists them.
OwnFiles own_files(const fs::path& db) {
  return OwnFiles({db, fs::path(db.string() + "-wal"), fs::path(db.string() + "-shm"),
                   db.parent_path() / "session_state.json"},
                  {});
}

class HistoryExport : public HistoryTest {
 protected:
  void SetUp() override {
    if (!run("sqlite3 -version")) GTEST_SKIP() << "the sqlite3 command line is not installed";
  }
};

TEST_F(HistoryExport, CsvQuotesWhatNeedsItInTimeThenNameOrder) {
  seed({{"bob", "Queen", "B", "2024-05-03 21:00:00"},
        {"Smith, Ann", "Say \"Hi\"", "Line\nBreak", "2024-05-03 20:00:00"},
        {"Ann", "A", "Carriage\rReturn", "2024-05-03 21:00:00"},
        {"Cy", "A", "T", "2024-05-02 20:00:00"}});
  exec(
      "INSERT INTO performance_history (singer_name, artist, title, sung_at) "
      "VALUES ('Blob', 'A', 'T', x'00')");
  const fs::path dest = dir() / "history.csv";
  auto rows = export_history_csv(db_path(), dest, own_files(db_path()));
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(*rows, 4u);
  EXPECT_EQ(read_text(dest),
            "singer,artist,title,sung_at\n"
            "Cy,A,T,2024-05-02 20:00:00\n"
            "\"Smith, Ann\",\"Say \"\"Hi\"\"\",\"Line\nBreak\",2024-05-03 20:00:00\n"
            "Ann,A,\"Carriage\rReturn\",2024-05-03 21:00:00\n"
            "bob,Queen,B,2024-05-03 21:00:00\n");
}

TEST_F(HistoryExport, EmptyHistoryGivesTheHeaderAndTwoEmptyTables) {
  const fs::path csv = dir() / "empty.csv";
  EXPECT_EQ(export_history_csv(db_path(), csv, own_files(db_path())).value(), 0u);
  EXPECT_EQ(read_text(csv), "singer,artist,title,sung_at\n");
  const fs::path okj = dir() / "empty.sqlite";
  auto made = export_history_openkj(db_path(), okj, own_files(db_path()));
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->songs, 0u);
  EXPECT_EQ(made->singers, 0u);
  EXPECT_EQ(sqlite3(okj,
                    "SELECT (SELECT COUNT(*) FROM historySingers) || ',' || "
                    "(SELECT COUNT(*) FROM historySongs)"),
            "0,0\n");
}

TEST_F(HistoryExport, OpenKjDatabaseHasItsSchemaVersionAndGroups) {
  seed({{"ANN", "Queen", "Bohemian Rhapsody", "2024-05-03 21:00:00"},
        {"ann", "queen", "bohemian rhapsody", "2024-05-10 21:00:00"},
        {"bob", "", "No Artist", "2024-05-04 21:00:00"},
        {"Bob", "Abba", "Waterloo", "2024-05-04 22:00:00"}});
  const fs::path dest = dir() / "openkj.sqlite";
  auto made = export_history_openkj(db_path(), dest, own_files(db_path()));
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->songs, 3u);
  EXPECT_EQ(made->singers, 2u);
  EXPECT_EQ(sqlite3(dest, ".schema"),
            "CREATE TABLE historySingers(id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL "
            "UNIQUE);\n"
            "CREATE TABLE sqlite_sequence(name,seq);\n"
            "CREATE TABLE historySongs(id INTEGER PRIMARY KEY AUTOINCREMENT, historySinger INT NOT "
            "NULL, filepath TEXT NOT NULL, artist TEXT, title TEXT, songid TEXT, keychange INT "
            "DEFAULT(0), plays INT DEFAULT(0), lastplay TIMESTAMP);\n"
            "CREATE INDEX idx_historySinger on historySongs(historySinger);\n");
  EXPECT_EQ(sqlite3(dest, "PRAGMA user_version"), "106\n");
  // A group keeps the smallest spelling in plain text order (the capitals); a singer of several
  // groups is one row, named as the first group written gives it.
  EXPECT_EQ(sqlite3(dest,
                    "SELECT s.name, h.filepath, h.artist, h.title, h.songid, h.keychange, "
                    "h.plays, quote(h.lastplay) FROM historySongs h JOIN historySingers s "
                    "ON s.id = h.historySinger ORDER BY h.plays DESC, h.title"),
            "ANN|imported/Queen - Bohemian Rhapsody.zip|Queen|Bohemian Rhapsody||0|2|"
            "'2024-05-10 21:00:00'\n"
            "bob|imported/ - No Artist.zip||No Artist||0|1|'2024-05-04 21:00:00'\n"
            "bob|imported/Abba - Waterloo.zip|Abba|Waterloo||0|1|'2024-05-04 22:00:00'\n");

  // A second export to the same path is a fresh database whose ids start at 1 again.
  ASSERT_TRUE(export_history_openkj(db_path(), dest, own_files(db_path())));
  EXPECT_EQ(sqlite3(dest, "SELECT MIN(id) || ',' || MAX(id) FROM historySongs"), "1,3\n");
  EXPECT_EQ(sqlite3(dest, "SELECT COUNT(*) FROM historySingers"), "2\n");
}

TEST_F(HistoryExport, OwnDataFilesAreRefusedWhateverTheyAreCalled) {
  seed({{"Ann", "A", "T", "2024-05-03 21:00:00"}});
  const std::string db_before = read_text(db_path());
  write("session_state.json", "{\"session\":1}");
  fs::create_directories(dir() / "sub");
  fs::create_symlink(db_path(), dir() / "link.db");
  fs::create_hard_link(db_path(), dir() / "hard.db");
  const std::vector<fs::path> own = {db_path(),
                                     fs::path(db_path().string() + "-wal"),
                                     fs::path(db_path().string() + "-shm"),
                                     dir() / "session_state.json",
                                     dir() / "sub" / ".." / "karaoke_catalog.db",
                                     dir() / "link.db",
                                     dir() / "hard.db"};
  for (const auto& dest : own) {
    SCOPED_TRACE(dest.string());
    const std::string refusal = "Refusing to overwrite Orvella's own data file: " + dest.string();
    EXPECT_EQ(export_history_csv(db_path(), dest, own_files(db_path())).error(), refusal);
    EXPECT_EQ(export_history_openkj(db_path(), dest, own_files(db_path())).error(), refusal);
  }
  EXPECT_EQ(read_text(db_path()), db_before);
  EXPECT_EQ(read_text(dir() / "session_state.json"), "{\"session\":1}");
  EXPECT_TRUE(check_write_destination(own_files(db_path()), dir() / "karaoke_catalog.db.csv"));
}

// Writes beyond a few bytes fail (EFBIG) while this lives; root is bound by it too.
class SmallFileLimit {
 public:
  explicit SmallFileLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small{bytes, saved_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &small);
  }
  ~SmallFileLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit saved_{};
  void (*old_handler_)(int) = nullptr;
};

bool no_leftovers(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().find(".tmp") != std::string::npos) return false;
  return true;
}

TEST_F(HistoryExport, AFailedExportKeepsTheOlderFile) {
  seed({{"Ann", "Abba", "Waterloo", "2024-05-03 21:00:00"},
        {"Bob", "Abba", "Fernando", "2024-05-03 21:10:00"}});
  const fs::path csv = dir() / "history.csv";
  const fs::path okj = dir() / "history.sqlite";
  std::ofstream(csv) << "old csv";
  std::ofstream(okj) << "old database";
  // Held open so the database's shared-memory file exists at its size before the limit.
  auto held = connection();
  held.exec("SELECT COUNT(*) FROM performance_history");
  {
    SmallFileLimit limit(16);
    EXPECT_EQ(export_history_csv(db_path(), csv, own_files(db_path())).error(),
              "Could not write " + csv.string() + ": File too large");
    EXPECT_FALSE(export_history_openkj(db_path(), okj, own_files(db_path())));
  }
  EXPECT_EQ(read_text(csv), "old csv");
  EXPECT_EQ(read_text(okj), "old database");
  EXPECT_TRUE(no_leftovers(dir()));
}

// A destination that cannot be written is named in the answer with the system's words.
TEST_F(HistoryExport, AnUnwritableDestinationIsNamedInTheAnswer) {
  seed({{"Ann", "A", "T", "2024-05-03 21:00:00"}});
  std::ofstream(dir() / "a-file") << "x";
  const fs::path dest = dir() / "a-file" / "history.out";
  EXPECT_EQ(export_history_csv(db_path(), dest, own_files(db_path())).error(),
            "Could not write " + dest.string() + ": Not a directory");
  EXPECT_EQ(export_history_openkj(db_path(), dest, own_files(db_path())).error(),
            "Could not write " + dest.string() + ": Not a directory");
}

TEST_F(HistoryExport, AFailureWhileBuildingTheDatabaseKeepsTheOlderFileAndNoLeftovers) {
  seed({{"Ann", "A", "T", "2024-05-03 21:00:00"}});
  // The destination is a folder: the finished file cannot be moved over it.
  const fs::path dest = dir() / "taken";
  fs::create_directories(dest / "inside");
  auto made = export_history_openkj(db_path(), dest, own_files(db_path()));
  ASSERT_FALSE(made);
  EXPECT_TRUE(fs::is_directory(dest / "inside"));
  EXPECT_TRUE(no_leftovers(dir()));
}

// The program's end stops an export or a report before its file is written: the older file is
// kept and nothing is left beside it.
TEST_F(HistoryExport, AStopKeepsTheOlderFile) {
  std::vector<Performance> rows;
  for (int i = 0; i < 200; ++i)
    rows.push_back({"Singer " + std::to_string(i % 40), "Artist", "Song " + std::to_string(i),
                    "2024-05-03 21:00:00"});
  seed(rows);
  const fs::path csv = dir() / "history.csv";
  const fs::path okj = dir() / "history.sqlite";
  const fs::path page = dir() / "report.html";
  for (const auto& p : {csv, okj, page}) std::ofstream(p) << "older";
  const StopFlag stop{true};
  EXPECT_EQ(export_history_csv(db_path(), csv, own_files(db_path()), &stop).error(), kStoppedText);
  EXPECT_EQ(export_history_openkj(db_path(), okj, own_files(db_path()), &stop).error(),
            kStoppedText);
  EXPECT_EQ(save_show_report(db_path(), page, ReportScope{std::string("2024-05-03"), {}, {}},
                             ReportKind::Html, own_files(db_path()), &stop)
                .error(),
            kStoppedText);
  for (const auto& p : {csv, okj, page}) EXPECT_EQ(read_text(p), "older") << p;
  EXPECT_TRUE(no_leftovers(dir()));
}

}  // namespace
}  // namespace orv::history::testing
