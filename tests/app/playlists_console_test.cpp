// End to end through the real program, headless: a break track added to deck A's playlist is
// analysed in the background by the DJ host, and the interface hears of it with its tempo.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "app/console_session.hpp"
#include "dj/dj_test_audio.hpp"
#include "shell/test_client.hpp"
#include "support/wait.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orv::testing;
using nlohmann::json;

TEST(PlaylistsConsole, AnAddedTrackIsAnalysedAndTheInterfaceHearsItsTempo) {
  const fs::path home = fs::temp_directory_path() / ("orv-playlists-" + std::to_string(::getpid()));
  // A run that was cut short may have left a folder under the same process id.
  fs::remove_all(home);
  fs::create_directories(home / "music");
  const fs::path track = home / "music" / "DJ Test - Clicks.wav";
  // At 120 beats a minute the clicks are half a second apart, so 20 seconds hold about 40 of them
  // for the tempo estimate.
  orv::dj::testing::write_wav(
      track, orv::dj::testing::to_stereo(orv::dj::testing::click_track(120.0, 22050, 20.0)), 2,
      22050);

  Child c = spawn_orvella({"--headless", "--console-port", "0"}, home);
  auto console = read_console_line(c.out);
  ASSERT_TRUE(console.has_value());
  {
    // The socket is opened before the track is added, so the event cannot pass unheard. The
    // enclosing block closes it before the program is stopped.
    WsClient events(console->port, "/ipc?key=" + console->key);
    ASSERT_EQ(events.status(), 101);
    const auto added = invoke(console->port, "dj_add_deck_track",
                              json{{"deck", 0},
                                   {"track",
                                    {{"filepath", track.string()},
                                     {"artist", "DJ Test"},
                                     {"title", "Clicks"},
                                     {"format", "wav"}}}}
                                  .dump(),
                              console->key);
    // This answers the command only; the tempo comes later as an event.
    EXPECT_EQ(added.body, R"({"ok":null})");

    std::optional<json> ready;
    bool arrived = true;
    // Each look waits on the socket itself.
    wait_until(
        [&] {
          // A read without a frame ends the wait at once, and the flag tells that case from a time
          // limit reached while other events kept coming.
          auto frame = events.read();
          arrived = frame.has_value();
          if (!arrived) return true;
          const json message = json::parse(*frame);
          if (message.value("event", "") == "dj-analysis-ready") ready = message["payload"];
          return ready.has_value();
        },
        std::chrono::seconds(60), std::chrono::milliseconds(0));
    ASSERT_TRUE(arrived) << "no event arrived";
    ASSERT_TRUE(ready.has_value());
    EXPECT_EQ((*ready)["filepath"], track.string());
    ASSERT_TRUE((*ready)["bpm"].is_number()) << ready->dump();
    // Accepts 118.5 to 121.5, which rules out an estimate at half or double the tempo.
    EXPECT_NEAR((*ready)["bpm"].get<double>(), 120.0, 1.5);
  }
  stop_orvella(c);
  fs::remove_all(home);
}

}  // namespace
