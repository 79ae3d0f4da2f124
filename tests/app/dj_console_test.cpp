// End to end through the headless console: the real program on the null audio device, driven
// over the console's socket the way the interface drives it, and watched through its events.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>

#include "app/orvella_child.hpp"
#include "dj/dj_test_audio.hpp"
#include "shell/test_client.hpp"

namespace orv::testing {
namespace {

using nlohmann::ordered_json;

class DjConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("orv-dj-console-" + std::to_string(::getpid()));
    fs::create_directories(home_);
    ::setenv("ORV_AUDIO_BACKEND", "null", 1);  // never a sound card, even where there is one
  }
  void TearDown() override { fs::remove_all(home_); }

  // Sends one command and reads until its answer; events read meanwhile go to `on_event`.
  ordered_json call(WsClient& ws, const std::string& cmd, const ordered_json& args) {
    const int id = ++next_id_;
    ordered_json message;
    message["id"] = id;
    message["cmd"] = cmd;
    message["args"] = args;
    ws.send(message.dump());
    for (int i = 0; i < 10000; ++i) {
      auto text = ws.read();
      if (!text) break;
      auto m = ordered_json::parse(*text);
      if (m.contains("event")) {
        events_.push_back(std::move(m));
        continue;
      }
      if (m.value("id", 0) == id) return m;
    }
    ADD_FAILURE() << "no answer to " << cmd;
    return nullptr;
  }

  // Reads "dj-state" events until `pred` holds for one (at most about 20 s of them).
  std::optional<ordered_json> state_where(WsClient& ws,
                                          const std::function<bool(const ordered_json&)>& pred) {
    auto m = ws.read_json_until<ordered_json>(
        [&](ordered_json& message) {
          return message.value("event", "") == "dj-state" && pred(message["payload"]);
        },
        std::chrono::seconds(20));
    if (!m) return std::nullopt;
    return (*m)["payload"];
  }

  fs::path home_;
  int next_id_ = 0;
  std::vector<ordered_json> events_;
};

TEST_F(DjConsole, LoadPlayShapeAndStopADeck) {
  Child child = spawn_orvella({"--headless", "--console-port", "0"}, home_);
  auto console = read_console_line(child.out);
  ASSERT_TRUE(console);
  const auto track = home_ / "Click Artist - Click Track.wav";
  dj::testing::write_wav(track, dj::testing::to_stereo(dj::testing::click_track(120, 44100, 20.0)),
                         2, 44100);

  {
    WsClient ws(console->port, "/ipc?key=" + console->key);
    ASSERT_EQ(ws.status(), 101);

    const ordered_json loaded =
        call(ws, "dj_load_track", {{"deck", 0}, {"filepath", track.string()}});
    ASSERT_TRUE(loaded.contains("ok")) << loaded.dump();
    EXPECT_EQ(loaded["ok"]["title"], "Click Track");
    EXPECT_EQ(loaded["ok"]["analysis_pending"], true);
    EXPECT_EQ(call(ws, "dj_play", {{"deck", 0}}).dump(), R"({"id":2,"ok":null})");

    // The position rises from one report to the next, and the analysed tempo arrives.
    double last = -1.0;
    int rising = 0;
    const auto analysed = state_where(ws, [&](const ordered_json& s) {
      const auto& deck = s["decks"][0];
      if (deck["state"] != "playing") return false;
      const double pos = deck["position_secs"].get<double>();
      if (pos > last && last >= 0.0) ++rising;
      last = pos;
      return rising >= 3 && deck["track"]["bpm"].is_number();
    });
    ASSERT_TRUE(analysed) << "no report with a rising position and the tempo";
    EXPECT_NEAR((*analysed)["decks"][0]["track"]["bpm"].get<double>(), 120.0, 1.0);

    EXPECT_TRUE(call(ws, "dj_set_crossfader", {{"value", 0.9}}).contains("ok"));
    EXPECT_TRUE(
        call(ws, "dj_set_eq", {{"deck", 0}, {"band", "low"}, {"gainDb", -12}}).contains("ok"));
    const auto shaped = state_where(ws, [](const ordered_json& s) {
      return s["crossfader"] == 0.9 && s["decks"][0]["eq"]["low_db"] == -12.0;
    });
    EXPECT_TRUE(shaped) << "the next reports show the crossfader and the EQ";

    EXPECT_EQ(call(ws, "dj_stop", ordered_json::object())["ok"], nullptr);
    const ordered_json after = call(ws, "dj_get_snapshot", ordered_json::object());
    EXPECT_EQ(after.dump(), R"({"id":)" + std::to_string(next_id_) + R"(,"ok":null})")
        << "the engine is released";
  }

  ASSERT_EQ(::kill(child.pid, SIGTERM), 0);
  EXPECT_EQ(wait_exit(child.pid), 0) << read_all(child.err);
  ::close(child.out);
  ::close(child.err);
}

}  // namespace
}  // namespace orv::testing
