// Backups as an operator drives them: the real program, headless, over its console. Singers
// are added, a backup made, the show changed and the backup restored; the show is then held
// until the restart, after which the show and catalog are the backed-up ones. And the pre-show
// check of a fresh data folder.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "app/console_session.hpp"
#include "support/wait.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace orv::testing;
using namespace std::chrono_literals;

// Waits (up to 20 s) until the file holds `text`.
bool wait_for_text(const fs::path& p, const std::string& text) {
  // The session file is written by another process, so it is read again from the start on each
  // try; a half-written or older version just counts as not yet.
  return wait_until([&] { return read_text_file(p).find(text) != std::string::npos; }, 20s, 50ms);
}

// The names keep the order of the get_singers answer, so comparing with a vector checks the order
// as well as who is listed.
std::vector<std::string> singer_names(ConsoleSession& s) {
  std::vector<std::string> names;
  for (const auto& singer : s.ok("get_singers")) names.push_back(singer["name"]);
  return names;
}

// Writes through a second connection while the program has the catalog in use: the 5000 ms busy
// timeout waits out a lock instead of failing at once. Without OPEN_CREATE a missing catalog
// throws rather than becoming a new empty file. The path follows from the title, so "Kept" becomes
// /songs/Kept.zip.
void add_song(const fs::path& db, const std::string& title) {
  SQLite::Database c(db.string(), SQLite::OPEN_READWRITE, 5000);
  c.exec("INSERT INTO songs (artist, title, filename, filepath) VALUES ('Artist', '" + title +
         "', 'f.zip', '/songs/" + title + ".zip')");
}

// Gives each test an empty home folder, named by process id so that test processes running side by
// side don't share one. Tests within one process reuse the same path, which is why it is cleared
// both before and after.
class BackupConsole : public ::testing::Test {
 protected:
  BackupConsole()
      : home_(fs::temp_directory_path() / ("orv-backup-console-" + std::to_string(::getpid()))) {
    fs::remove_all(home_);
    // Only the backup destination is made here; the data folder is left for the program to create,
    // so that each first start is a fresh one.
    fs::create_directories(home_ / "backups");
  }
  ~BackupConsole() override { fs::remove_all(home_); }
  fs::path data() const { return home_ / "com.orvella.host"; }
  fs::path home_;
};

TEST_F(BackupConsole, BackUpChangeTheShowRestoreAndRelaunch) {
  const fs::path session = data() / "session_state.json";
  const fs::path db = data() / "karaoke_catalog.db";
  std::string folder;
  {
    // Port 0 lets the system pick a free port; the program's output then tells where the console
    // can be reached.
    Child c = spawn_orvella({"--headless", "--console-port", "0"}, home_);
    auto console = read_console_line(c.out);
    ASSERT_TRUE(console);
    ConsoleSession s(*console);
    ASSERT_TRUE(s.open());
    s.ok("add_singer", {{"name", "Alice"}});
    s.ok("add_singer", {{"name", "Bea"}});
    add_song(db, "Kept");
    // The add_singer answer doesn't show that the session file is up to date. Backing up before
    // Bea is in it could leave her out and fail the check after the relaunch.
    ASSERT_TRUE(wait_for_text(session, "Bea"));

    const json backed = s.ok("backup_data", {{"destDir", (home_ / "backups").string()},
                                             {"frontendPreferences", {{"app-theme", "neon"}}}});
    ASSERT_TRUE(backed.is_string());
    const std::string prefix = "Backed up to ";
    ASSERT_TRUE(backed.get<std::string>().starts_with(prefix)) << backed;
    // The answer's text is the only source of the folder: what follows the prefix is the path
    // handed to the inspect and restore commands.
    folder = backed.get<std::string>().substr(prefix.size());

    s.ok("add_singer", {{"name", "Cleo"}});
    add_song(db, "Later");
    // Cleo has to be on disk before the restore; otherwise her absence after the relaunch could
    // just mean she was never saved.
    ASSERT_TRUE(wait_for_text(session, "Cleo"));

    const json inspection = s.ok("inspect_backup_cmd", {{"backupDir", folder}});
    // Only "Kept" was in the catalog at backup time; "Later" came after it, so a count of 2 would
    // mean the live catalog was read.
    EXPECT_EQ(inspection["song_count"], 1);
    EXPECT_EQ(inspection["has_session"], true);
    const json restored =
        s.ok("restore_backup_cmd", {{"backupDir", folder},
                                    {"expectedCreatedAt", inspection["created_at"]},
                                    {"currentFrontendPreferences", {{"app-theme", "dark"}}}});
    EXPECT_EQ(restored["restored_files"],
              json::array({"karaoke_catalog.db", "session_state.json"}));
    // The backup holds "neon" and the call passed "dark" as current, so this shows the answer
    // comes from the backup.
    EXPECT_EQ(restored["frontend_preferences"], json({{"app-theme", "neon"}}));
    EXPECT_EQ(restored["message"],
              "The backup is put in place when Orvella restarts; until then the show and the "
              "catalog can't be changed.");
    // Until the relaunch the show is read but not changed: a change would be dropped with it.
    EXPECT_EQ(s.call("add_singer", {{"name", "Dana"}}),
              json({{"error",
                     "The show and the catalog can't be changed now: a backup restore replaces "
                     "them when Orvella restarts"}}));
    // Cleo is still listed because the restore is only staged: the running show stays as it was,
    // without the refused Dana.
    EXPECT_EQ(singer_names(s), (std::vector<std::string>{"Alice", "Bea", "Cleo"}));
    stop_orvella(c);
  }
  // Checked after the stop, so a write on the way out would be caught too.
  EXPECT_EQ(read_text_file(session).find("Dana"), std::string::npos);
  {
    // The same home folder is used again, so this start finds the staged restore and puts it in
    // place.
    Child c = spawn_orvella({"--headless", "--console-port", "0"}, home_);
    auto console = read_console_line(c.out);
    ASSERT_TRUE(console);
    ConsoleSession s(*console);
    ASSERT_TRUE(s.open());
    EXPECT_EQ(singer_names(s), (std::vector<std::string>{"Alice", "Bea"}));
    EXPECT_EQ(s.ok("get_song_count_cmd"), 1);
    stop_orvella(c);
  }
  EXPECT_FALSE(fs::exists(data() / "restore-pending"));
  // One restore leaves one entry here; a missing folder makes the iterator throw, which fails the
  // test as well.
  EXPECT_EQ(std::distance(fs::directory_iterator(data() / "pre-restore"), fs::directory_iterator()),
            1);
}

TEST_F(BackupConsole, PreShowCheckOnAFreshDataFolder) {
  Child c = spawn_orvella({"--headless", "--console-port", "0"}, home_);
  auto console = read_console_line(c.out);
  ASSERT_TRUE(console);
  {
    ConsoleSession s(*console);
    ASSERT_TRUE(s.open());
    const json rows = s.ok("run_preshow_check", {{"frontend",
                                                  {{"acceptingRequests", false},
                                                   {"lyricsWindowOpen", false},
                                                   {"rotationWindowOpen", false}}}});
    // An assert, because the checks below index rows up to 11 and mean nothing with fewer.
    ASSERT_EQ(rows.size(), 12u) << rows.dump();
    EXPECT_EQ(rows[0],
              json::parse(R"({"id":"library","label":"Song library","status":"fail",)"
                          R"("detail":"No karaoke library folder is set — browse and )"
                          R"(scan your library before the show.","action":"scan-library"})"));
    EXPECT_EQ(rows[2]["detail"], "Playing through System default.");
    EXPECT_EQ(rows[3]["status"], "fail");
    EXPECT_EQ(rows[7]["detail"], "Duplicate songs: once per night (session ban).");
    EXPECT_EQ(rows[11]["id"], "update");
    // Two of the three flags are left out; the call is refused, naming the first one missing,
    // instead of taking them as false.
    EXPECT_EQ(s.call("run_preshow_check", {{"frontend", {{"acceptingRequests", false}}}}),
              json({{"error",
                     "invalid args `frontend` for command `run_preshow_check`: missing "
                     "field `lyricsWindowOpen`"}}));
  }
  stop_orvella(c);
}

}  // namespace
