// The whole road of a turn through the real program, headless on the null audio device: a
// singer with a request for a generated song, `start_playing`, the published playback state, a
// seek near the end, the song ending by itself, the line moving on and "song-completed"; then a
// video played and fetched through the console's own video path.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/orvella_child.hpp"
#include "playback/fixtures.hpp"
#include "shell/test_client.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orv::testing;
using nlohmann::json;
using namespace std::chrono_literals;

class PlaybackConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("orv-playback-" + std::to_string(::getpid()));
    fs::create_directories(home_ / "songs");
    using namespace orv::playback::fixtures;
    write_file(home_ / "songs" / "Band X - Song Y.mp3",
               sine_mp3(Sine{440, 0.5, 44100, 2, 6.0}, 64000));
    std::vector<CdgPacket> packets(300 * 6, cdg_nop());
    packets[0] = cdg_memory_preset(2);
    write_file(home_ / "songs" / "Band X - Song Y.cdg", cdg_stream(packets));
    VideoFixture video;
    write_file(home_ / "songs" / "clip.mp4", make_video(video));
    ::setenv("ORV_AUDIO_BACKEND", "null", 1);
  }
  void TearDown() override {
    ::unsetenv("ORV_AUDIO_BACKEND");
    fs::remove_all(home_);
  }

  json invoke_ok(const std::string& name, const json& args = json::object()) {
    auto r = invoke(console_.port, name, args.dump(), console_.key);
    EXPECT_EQ(r.status, 200) << name;
    const json answer = json::parse(r.body, nullptr, false);
    EXPECT_TRUE(answer.contains("ok")) << name << ": " << r.body;
    return answer.value("ok", json());
  }
  std::string invoke_error(const std::string& name, const json& args = json::object()) {
    auto r = invoke(console_.port, name, args.dump(), console_.key);
    return json::parse(r.body).value("error", std::string());
  }
  // The next event of that name on the window's socket; the names of the others are noted.
  std::optional<json> next_event(WsClient& ws, const std::string& name,
                                 std::chrono::seconds limit = 30s) {
    auto message = ws.read_json_until<json>(
        [&](const json& m) {
          seen_.push_back(m.value("event", ""));
          return seen_.back() == name;
        },
        limit);
    if (!message) return std::nullopt;
    return (*message)["payload"];
  }
  bool seen(const std::string& name) const {
    return std::find(seen_.begin(), seen_.end(), name) != seen_.end();
  }
  std::vector<std::string> seen_;

  fs::path home_;
  Console console_;
};

TEST_F(PlaybackConsole, AStartedTurnIsHeardSeenAndEndsByItself) {
  Child child = spawn_orvella({"--headless", "--console-port", "0"}, home_);
  // On an early return the program is ended and its diagnostics thread joined.
  struct Ending {
    Child& child;
    std::thread& drain;
    ~Ending() {
      if (child.pid > 0 && ::kill(child.pid, 0) == 0) {
        ::kill(child.pid, SIGKILL);
        ::waitpid(child.pid, nullptr, 0);
      }
      if (drain.joinable()) drain.join();
    }
  };
  // The program's diagnostics are read all along, so it never waits on a full pipe.
  std::string diagnostics;
  std::thread drain([&] {
    char buf[4096];
    for (ssize_t n; (n = ::read(child.err, buf, sizeof buf)) > 0;)
      diagnostics.append(buf, static_cast<std::size_t>(n));
  });
  Ending ending{child, drain};
  auto console = read_console_line(child.out);
  ASSERT_TRUE(console);
  console_ = *console;
  WsClient ws(console_.port, "/ipc?key=" + console_.key + "&window=lyrics");
  ASSERT_TRUE(ws.open());

  invoke_ok("set_crossfade_secs", {{"secs", 0}});
  invoke_ok("add_singer", {{"name", "Ann"}});
  invoke_ok("add_singer", {{"name", "Bo"}});
  const std::string song = (home_ / "songs" / "Band X - Song Y.mp3").string();
  for (const char* singer : {"Ann", "Bo"})
    invoke_ok("add_song_request",
              {{"singerName", singer},
               {"songFilepath", song},
               {"songTitle", singer == std::string("Ann") ? "Song Y" : "Song Z"},
               {"songArtist", "Band X"}});
  const json started = invoke_ok("start_playing");
  EXPECT_EQ(started["singer_names"], json::array({"Ann"}));
  EXPECT_EQ(started["has_file"], true);

  // Playing, with a rising position and the song's graphics.
  double first = -1;
  double later = -1;
  for (int i = 0; i < 100 && later <= first; ++i) {
    auto info = next_event(ws, "playback-info");
    ASSERT_TRUE(info);
    if ((*info)["state"] != "playing") continue;
    EXPECT_EQ((*info)["has_cdg"], true);
    const double at = (*info)["position"].get<double>();
    if (first < 0) {
      first = at;
    } else {
      later = at;
    }
  }
  EXPECT_GT(later, first);
  EXPECT_TRUE(seen("cdg-frame") || next_event(ws, "cdg-frame"));

  // Near the end it finishes by itself: the turn completes and the interface hears of it.
  EXPECT_TRUE(invoke_ok("audio_seek", {{"position", 5.5}}).is_null());
  auto done = next_event(ws, "song-completed");
  ASSERT_TRUE(done);
  EXPECT_EQ(done->dump(),
            R"({"applause":0,"artist":"Band X","singer_names":["Ann"],"title":"Song Y",)"
            R"("was_band":false})");
  EXPECT_EQ(invoke_error("complete_current"), "no turn is in progress");
  EXPECT_EQ(invoke_ok("start_playing")["singer_names"], json::array({"Bo"}));
  invoke_ok("audio_stop");

  // A video: its address in the snapshot, its bytes through the console's video path.
  invoke_ok("audio_play_file", {{"filePath", (home_ / "songs" / "clip.mp4").string()}});
  std::string url;
  for (int i = 0; i < 100 && url.empty(); ++i) {
    auto info = next_event(ws, "playback-info");
    ASSERT_TRUE(info);
    if ((*info)["video_url"].is_string()) url = (*info)["video_url"].get<std::string>();
  }
  ASSERT_EQ(url.rfind("kjvideo://localhost/current?gen=", 0), 0u) << url;
  const std::string query = url.substr(url.find('?') + 1);
  const auto size = fs::file_size(home_ / "songs" / "clip.mp4");
  auto part = http_request(console_.port, http::verb::get,
                           "/kjvideo/current?" + query + "&key=" + console_.key, {},
                           {{"Range", "bytes=-100"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.content_type, "video/mp4");
  EXPECT_EQ(part.body.size(), 100u);
  auto whole = http_request(console_.port, http::verb::get,
                            "/kjvideo/current?" + query + "&key=" + console_.key);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body.size(), size);
  EXPECT_EQ(http_request(console_.port, http::verb::get, "/kjvideo/current?" + query).status, 401);

  ASSERT_EQ(::kill(child.pid, SIGTERM), 0);
  EXPECT_EQ(wait_exit(child.pid), 0);
  child.pid = -1;
  drain.join();
  EXPECT_NE(diagnostics.find("Track ended: song completed, rotation advanced"), std::string::npos)
      << diagnostics;
  ::close(child.out);
  ::close(child.err);
}

}  // namespace
