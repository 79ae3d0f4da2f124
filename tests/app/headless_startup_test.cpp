// The real program, headless: settings written over the console survive a restart, the note
// about a refused session is handed out once, SIGTERM ends the show with the session saved, and
// the local server hands phones the singers' app from the interface folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "app/orvella_child.hpp"
#include "shell/test_client.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orv::testing;

// Gives each test an empty home folder whose data folder already exists, so files can be planted
// before the program starts. Calling run_once twice in one test amounts to a restart, as both
// sessions use the same home.
class HeadlessStartup : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("orv-headless-" + std::to_string(::getpid()));
    // A process id can come round again, so a folder left by an earlier run is cleared.
    fs::remove_all(home_);
    fs::create_directories(data());
  }
  void TearDown() override { fs::remove_all(home_); }
  fs::path data() const { return home_ / "com.orvella.host"; }

  // Runs one session of the program: `body` talks to it, then SIGTERM ends it.
  template <typename F>
  void run_once(F&& body, std::vector<std::string> extra_args = {}) {
    std::vector<std::string> args{"--headless", "--console-port", "0"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    Child c = spawn_orvella(args, home_);
    auto console = read_console_line(c.out);
    // Without a console line there is nothing to talk to, but the program is still signalled and
    // waited for below.
    if (console) body(*console);
    ASSERT_EQ(::kill(c.pid, SIGTERM), 0);
    // The error stream is read just when the exit code is wrong, so it must stay open until after
    // this check.
    EXPECT_EQ(wait_exit(c.pid), 0) << read_all(c.err);
    ::close(c.out);
    ::close(c.err);
  }

  fs::path home_;
};

std::string invoke_body(const Console& console, const std::string& command,
                        const std::string& args) {
  return invoke(console.port, command, args, console.key).body;
}

TEST_F(HeadlessStartup, SettingsPersistAndTheRecoveryNoteIsGivenOnce) {
  // An object cut off after its key cannot be parsed, so start-up refuses the session and has a
  // note to hand out. The file has to be in place before the first run.
  std::ofstream(data() / "session_state.json") << "{\"schema_version\":";

  run_once([&](const Console& console) {
    const std::string note = invoke_body(console, "take_session_recovery_note", "{}");
    EXPECT_NE(note.find("Your previous session file was unreadable. Your last show could not be "
                        "restored"),
              std::string::npos)
        << note;
    EXPECT_EQ(invoke_body(console, "take_session_recovery_note", "{}"), R"({"ok":null})");
    EXPECT_EQ(invoke_body(console, "set_app_setting",
                          R"({"key":"acoustid_client_key","value":"ak-123"})"),
              R"({"ok":null})");
    EXPECT_EQ(invoke_body(console, "set_app_setting", R"({"key":"library_path","value":"/x"})"),
              R"({"error":"unknown app setting: library_path"})");
  });

  // The close saved the show, although the autosave had no time to.
  EXPECT_TRUE(fs::is_regular_file(data() / "session_state.json"));
  // The mask drops the set-id and sticky bits, so this compares the nine access bits: 0600,
  // nothing for group or others.
  EXPECT_EQ(fs::status(data() / "karaoke_catalog.db").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  run_once([&](const Console& console) {
    // The process that set this value has ended, so the answer must come from disk.
    EXPECT_EQ(invoke_body(console, "get_app_setting", R"({"key":"acoustid_client_key"})"),
              R"({"ok":"ak-123"})");
    EXPECT_EQ(invoke_body(console, "take_session_recovery_note", "{}"), R"({"ok":null})")
        << "the saved session was accepted";
  });
}

TEST_F(HeadlessStartup, TheLocalServerHandsPhonesTheSingerAppOfTheInterfaceFolder) {
  const fs::path ui = home_ / "ui";
  fs::create_directories(ui / "singer-www");
  std::ofstream(ui / "index.html") << "<p>console</p>";
  const std::string app = "<!doctype html><title>Sing</title><p>the singers' app</p>";
  // The two pages differ, so the body shows which folder the server answers from.
  std::ofstream(ui / "singer-www" / "index.html") << app;

  run_once(
      [&](const Console& console) {
        // Port 0 leaves the choice to the system; the answer carries the real port.
        const auto started =
            nlohmann::json::parse(invoke_body(console, "start_local_server", R"({"port":0})"));
        // A failed assertion leaves just this lambda, so run_once still stops the program.
        ASSERT_TRUE(started.contains("ok")) << started.dump();
        const auto port = started["ok"]["port"].get<std::uint16_t>();
        const HttpResult root = http_request(port, http::verb::get, "/");
        EXPECT_EQ(root.status, 200);
        EXPECT_EQ(root.body, app);
        EXPECT_EQ(root.content_type, "text/html; charset=utf-8");
      },
      {"--ui-dir", ui.string()});
}

}  // namespace
