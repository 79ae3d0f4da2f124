// Data safety through the real program, headless, over its console: a songbook export aimed at
// the live catalog (or the session file, or the single-instance lock) is refused and the catalog
// still answers, then and after a restart; and a FIFO or a device node handed to every command
// that opens media, an import or a backup is refused at once, after which SIGTERM still ends the
// program.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "app/console_session.hpp"
#include "shell/single_instance.hpp"
#include "support/wait.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace orv::testing;
using namespace std::chrono_literals;

class SafeFilesConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("orv-safe-files-" + std::to_string(::getpid()));
    fs::remove_all(home_);
    fs::create_directories(home_ / "Karaoke");
    std::ofstream(home_ / "Karaoke" / "Abba - Waterloo.mp3", std::ios::binary)
        << std::string(3000, 'a');
    std::ofstream(home_ / "Karaoke" / "Abba - Waterloo.cdg", std::ios::binary)
        << std::string(96, 'g');
  }
  void TearDown() override { fs::remove_all(home_); }

  fs::path data() const { return home_ / "com.orvella.host"; }

  // Searches the catalog through the console: the songs found for "waterloo".
  static json search(ConsoleSession& s) {
    return s.ok("search_songs_cmd", {{"query", "waterloo"}, {"page", 1}, {"pageSize", 5}})["songs"];
  }

  fs::path home_;
};

TEST_F(SafeFilesConsole, ASongbookOverTheLiveCatalogIsRefusedAndTheCatalogStillAnswers) {
  {
    Child c = spawn_orvella({"--headless", "--console-port", "0"}, home_);
    auto console = read_console_line(c.out);
    ASSERT_TRUE(console);
    {
      ConsoleSession s(*console);
      ASSERT_TRUE(s.open());
      s.ok("scan_library_cmd", {{"libraryPath", (home_ / "Karaoke").string()}});
      ASSERT_EQ(search(s).size(), 1u);
      const fs::path lock =
          orv::shell::instance_lock_path(orv::shell::instance_socket_path(data()));
      for (const fs::path& own :
           {data() / "karaoke_catalog.db", data() / "session_state.json", lock}) {
        SCOPED_TRACE(own.string());
        EXPECT_EQ(
            s.call("export_songbook_cmd", {{"path", own.string()}}),
            (json{{"error", "Refusing to overwrite Orvella's own data file: " + own.string()}}));
      }
      // The catalog still answers, and a songbook where the operator may write it is written.
      const json found = search(s);
      ASSERT_EQ(found.size(), 1u);
      EXPECT_EQ(found[0]["title"], "Waterloo");
      EXPECT_EQ(s.ok("export_songbook_cmd", {{"path", (home_ / "songbook.csv").string()}}), 1);
    }
    stop_orvella(c);
  }
  EXPECT_EQ(read_text_file(home_ / "songbook.csv"), "Artist,Title\nAbba,Waterloo\n");
  EXPECT_EQ(read_text_file(data() / "karaoke_catalog.db").substr(0, 15), "SQLite format 3");

  // The next start opens the same catalog.
  Child c = spawn_orvella({"--headless", "--console-port", "0"}, home_);
  auto console = read_console_line(c.out);
  ASSERT_TRUE(console);
  {
    ConsoleSession s(*console);
    ASSERT_TRUE(s.open());
    EXPECT_EQ(search(s).size(), 1u);
  }
  stop_orvella(c);
}

// The exit code, or -1 when the process did not end within `deadline` (it is then killed).
int wait_exit_within(pid_t pid, std::chrono::seconds deadline) {
  int status = 0;
  if (wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, deadline, 50ms))
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

TEST_F(SafeFilesConsole, SigtermEndsTheProgramAfterAFifoAndADeviceWereOffered) {
  const fs::path fifo = home_ / "Karaoke" / "Pipe - Song.mp3";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Child c = spawn_orvella({"--headless", "--console-port", "0"}, home_);
  auto console = read_console_line(c.out);
  ASSERT_TRUE(console);
  {
    ConsoleSession s(*console);
    ASSERT_TRUE(s.open());
    for (const fs::path& path : {fifo, fs::path("/dev/zero")}) {
      SCOPED_TRACE(path.string());
      const std::string p = path.string();
      const json refusal{{"error", "Not a regular file: " + p}};
      EXPECT_EQ(s.call("dj_load_track", {{"deck", 0}, {"filepath", p}}), refusal);
      EXPECT_EQ(s.call("dj_analyze_file", {{"filepath", p}}), refusal);
      EXPECT_EQ(s.call("dj_get_waveform", {{"filepath", p}}), refusal);
      EXPECT_EQ(s.call("dj_read_audio_file", {{"path", p}}), json({{"error", "not a file: " + p}}));
      EXPECT_EQ(s.call("audio_play_file", {{"filePath", p}}), refusal);
      EXPECT_EQ(s.call("preview_start", {{"filePath", p}, {"pitch", 0.0}}), refusal);
      EXPECT_EQ(s.call("add_late_arrival_song_request", {{"singerName", "Ann"},
                                                         {"songFilepath", p},
                                                         {"songTitle", "Song"},
                                                         {"songArtist", "Pipe"}}),
                refusal);
      EXPECT_EQ(s.call("import_history_file", {{"filePath", p}}), refusal);
      EXPECT_EQ(s.call("inspect_backup_cmd", {{"backupDir", p}}),
                (json{{"error", "Not a folder: " + p}}));
    }
    // The line took nothing.
    EXPECT_EQ(s.ok("get_singers"), json::array());
  }
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(c.pid, SIGTERM), 0);
  EXPECT_EQ(wait_exit_within(c.pid, 60s), 0) << read_all(c.err);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 60s);
  ::close(c.out);
  ::close(c.err);
}

}  // namespace
