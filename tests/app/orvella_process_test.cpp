// Starts the real program headless, talks to it over HTTP and stops it with SIGTERM.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/orvella_child.hpp"
#include "playback/fixtures.hpp"
#include "shell/test_client.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orv::testing;
using namespace std::chrono_literals;

class OrvellaProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("orv-process-" + std::to_string(::getpid()));
    fs::create_directories(home_);
  }
  void TearDown() override { fs::remove_all(home_); }
  fs::path home_;
};

TEST_F(OrvellaProcess, ServesHeadlessAndStopsOnSigterm) {
  Child c = spawn_orvella({"--headless", "--console-port", "0"}, home_);
  std::string line = read_line(c.out);
  std::smatch m;
  std::regex form(R"(Operator console: http://127\.0\.0\.1:(\d+)/\?key=([A-Za-z0-9_%.~-]+))");
  ASSERT_TRUE(std::regex_match(line, m, form)) << "printed: " << line;
  const auto port = static_cast<std::uint16_t>(std::stoi(m[1]));
  const std::string key = m[2];
  EXPECT_NE(port, 0);
  EXPECT_EQ(key.size(), 43u);  // url-safe already, so encoding left it as it was

  auto r = orv::testing::invoke(port, "no_such_cmd", "{}", key);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"error":"Command no_such_cmd not found"})");
  EXPECT_EQ(orv::testing::invoke(port, "no_such_cmd", "{}", std::nullopt).status, 401);
  auto page = orv::testing::http_request(port, orv::testing::http::verb::get, "/?key=" + key);
  EXPECT_EQ(page.status, 200);
  // The operator interface (or, before it is built, the placeholder page).
  EXPECT_NE(page.body.find("<title>Orvella"), std::string::npos) << page.body;

  EXPECT_TRUE(fs::is_directory(home_ / "com.orvella.host"));

  ASSERT_EQ(::kill(c.pid, SIGTERM), 0);
  const int code = wait_exit(c.pid);
  const std::string err = read_all(c.err);
  EXPECT_EQ(code, 0) << err;
  EXPECT_EQ(read_all(c.out), "") << "only one line goes to stdout";
  // The device probe neither starts nor asks for a JACK server, and what the audio libraries
  // say of the devices they did not find is not the host's business.
  for (const char* noise : {"Cannot connect to server", "jack server is not running",
                            "JackShmReadWritePtr", "cannot find card", "Unknown PCM"})
    EXPECT_EQ(err.find(noise), std::string::npos) << err;
  ::close(c.out);
  ::close(c.err);
}

// Renames stream in while SIGTERM arrives: every rename the console confirmed is in the saved
// show, and a call that came too late is told the program is shutting down.
TEST_F(OrvellaProcess, ChangesConfirmedBeforeSigtermAreInTheSavedShow) {
  Child c = spawn_orvella({"--headless", "--console-port", "0"}, home_);
  const auto console = read_console_line(c.out);
  ASSERT_TRUE(console);
  const auto added =
      orv::testing::invoke(console->port, "add_singer", R"({"name":"Ann"})", console->key);
  ASSERT_EQ(added.body.rfind(R"({"ok":")", 0), 0u) << added.body;
  const std::string id = added.body.substr(7, 36);

  std::atomic<int> confirmed{0};
  std::string last_confirmed;
  std::vector<std::string> refusals;
  std::thread renaming([&] {
    for (int i = 0; i < 100000; ++i) {
      const std::string name = "Ann " + std::to_string(i);
      orv::testing::HttpResult r;
      try {
        r = orv::testing::invoke(console->port, "rename_singer",
                                 R"({"singerId":")" + id + R"(","newName":")" + name + R"("})",
                                 console->key);
      } catch (const std::exception&) {
        return;  // the console has closed
      }
      if (r.status == 0) return;
      if (r.body == R"({"ok":null})") {
        last_confirmed = name;
        ++confirmed;
      } else {
        refusals.push_back(r.body);
      }
    }
  });
  orv::testing::wait_until([&] { return confirmed >= 50; }, 20s, 10ms);
  ASSERT_EQ(::kill(c.pid, SIGTERM), 0);
  renaming.join();
  EXPECT_EQ(wait_exit(c.pid), 0) << read_all(c.err);
  ::close(c.out);
  ::close(c.err);

  ASSERT_GE(confirmed, 50);
  for (const auto& body : refusals)
    EXPECT_EQ(body, R"({"error":"Orvella is shutting down; the command was not run"})");
  std::ifstream saved(home_ / "com.orvella.host" / "session_state.json");
  const std::string text((std::istreambuf_iterator<char>(saved)), {});
  EXPECT_NE(text.find("\"" + last_confirmed + "\""), std::string::npos)
      << "the last confirmed name " << last_confirmed << " is missing from the saved show";
}

// The data folder cannot take the session file when SIGTERM comes (its temporary name is held
// by a folder, which stops even root): the confirmed change is lost, and the program says so
// on stderr, naming the file and why, and ends with a status that is not 0.
TEST_F(OrvellaProcess, AFailedLastSaveEndsWithOneAndSaysWhy) {
  Child c = spawn_orvella({"--headless", "--console-port", "0"}, home_);
  const auto console = read_console_line(c.out);
  ASSERT_TRUE(console);
  const fs::path session = home_ / "com.orvella.host" / "session_state.json";
  const fs::path blocked = home_ / "com.orvella.host" / "session_state.json.tmp";
  fs::create_directories(blocked);
  const auto added =
      orv::testing::invoke(console->port, "add_singer", R"({"name":"Ann"})", console->key);
  ASSERT_EQ(added.body.rfind(R"({"ok":")", 0), 0u) << added.body;

  ASSERT_EQ(::kill(c.pid, SIGTERM), 0);
  EXPECT_EQ(wait_exit(c.pid), 1);
  const std::string err = read_all(c.err);
  ::close(c.out);
  ::close(c.err);
  EXPECT_NE(err.find("The show could not be saved to " + session.string() +
                     " when it closed: cannot create " + blocked.string() +
                     ": Is a directory. The changes since the last save are lost."),
            std::string::npos)
      << err;
}

// A dragged seek bar on a six-minute song, then SIGTERM: the seeks fold into one and the thread
// leaves what still waits, so the program ends within the child's bound (one seek at a time
// took about a second each, and the 256 of them minutes).
TEST_F(OrvellaProcess, SigtermDuringASeekBurstEndsPromptly) {
  namespace fx = orv::playback::fixtures;
  const fs::path song = home_ / "six-minutes.mp3";
  fx::write_file(song, fx::sine_mp3(fx::Sine{440.0, 0.5, 44100, 1, 360.0}, 32000));
  Child c = spawn_orvella({"--headless", "--console-port", "0"}, home_);
  const auto console = read_console_line(c.out);
  ASSERT_TRUE(console);
  auto call = [&](const std::string& command, const std::string& body) {
    return orv::testing::invoke(console->port, command, body, console->key).body;
  };
  ASSERT_EQ(call("audio_play_file", R"({"filePath":")" + song.string() + R"("})"),
            R"({"ok":null})");
  orv::testing::wait_until(
      [&] {
        return call("audio_get_info", "{}").find(R"("state":"playing")") != std::string::npos;
      },
      20s, 50ms);
  for (int i = 0; i < 256; ++i)
    ASSERT_EQ(call("audio_seek", fmt::format(R"({{"position":{}}})", 10 + i)), R"({"ok":null})");
  ASSERT_EQ(::kill(c.pid, SIGTERM), 0);
  EXPECT_EQ(wait_exit(c.pid), 0) << read_all(c.err);
  ::close(c.out);
  ::close(c.err);
}

TEST_F(OrvellaProcess, PortInUseExitsWithOne) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor busy(
      io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  const auto port = busy.local_endpoint().port();

  Child c = spawn_orvella({"--headless", "--console-port", std::to_string(port)}, home_);
  EXPECT_EQ(wait_exit(c.pid), 1);
  EXPECT_EQ(read_all(c.out), "");
  std::string err = read_all(c.err);
  EXPECT_NE(err.find("Address already in use"), std::string::npos) << err;
  ::close(c.out);
  ::close(c.err);
}

}  // namespace
