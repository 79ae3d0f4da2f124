// Break music end to end through the headless console on the null audio device: three click
// tracks in the break playlist, a planned and started set that crossfades by itself, a karaoke
// turn that fades it out, and the set resumed afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/orvella_child.hpp"
#include "dj/dj_test_audio.hpp"
#include "playback/fixtures.hpp"
#include "shell/test_client.hpp"

namespace orv::testing {
namespace {

using nlohmann::ordered_json;
using namespace std::chrono_literals;

// Gives the test its own home folder and a null audio backend. console_ stays empty until the test
// has started the child and read its console line, so invoke_ok works only after that.
class AutomixConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folders.
    home_ = fs::temp_directory_path() / ("orv-automix-console-" + std::to_string(::getpid()));
    fs::create_directories(home_ / "songs");
    ::setenv("ORV_AUDIO_BACKEND", "null", 1);
  }
  void TearDown() override { fs::remove_all(home_); }

  // Parsing does not throw, so an answer that is not JSON fails the expectation with its raw body.
  // An object without "ok" yields null, and the test goes on.
  ordered_json invoke_ok(const std::string& name,
                         const ordered_json& args = ordered_json::object()) {
    auto r = invoke(console_.port, name, args.dump(), console_.key);
    const ordered_json answer = ordered_json::parse(r.body, nullptr, false);
    EXPECT_TRUE(answer.contains("ok")) << name << ": " << r.body;
    return answer.value("ok", ordered_json());
  }
  // Reads events until one of that name satisfies `pred`.
  std::optional<ordered_json> event_where(WsClient& ws, const std::string& name,
                                          const std::function<bool(const ordered_json&)>& pred,
                                          std::chrono::seconds limit = 30s) {
    auto m = ws.read_json_until<ordered_json>(
        [&](ordered_json& message) {
          // The name is compared first, so `pred` never sees the payload of a different event.
          return message.value("event", "") == name && pred(message["payload"]);
        },
        limit);
    if (!m) return std::nullopt;
    return (*m)["payload"];
  }

  fs::path home_;
  Console console_;
};

bool playing(const ordered_json& dj_state, int deck) {
  return dj_state["decks"][deck]["state"] == "playing";
}

TEST_F(AutomixConsole, ASetCrossfadesByItselfFadesOutForATurnAndResumes) {
  std::vector<std::string> tracks;
  for (double bpm : {120.0, 124.0, 128.0}) {
    const auto path = home_ / ("Click - " + std::to_string(static_cast<int>(bpm)) + ".wav");
    dj::testing::write_wav(path, dj::testing::to_stereo(dj::testing::click_track(bpm, 44100, 12.0)),
                           2, 44100);
    tracks.push_back(path.string());
  }
  const auto song = home_ / "songs" / "Band X - Song Y.mp3";
  {
    using namespace playback::fixtures;
    write_file(song, sine_mp3(Sine{440, 0.5, 44100, 2, 6.0}, 64000));
  }

  // Port 0 leaves the choice of a free port to the system; the real one arrives with the console
  // line read below.
  Child child = spawn_orvella({"--headless", "--console-port", "0"}, home_);
  // Keeps reading the child's stderr, because a full pipe would block the child. The loop ends
  // when the child exits and its end closes.
  std::thread drain([fd = child.err] {
    char buf[4096];
    while (::read(fd, buf, sizeof buf) > 0) {
    }
  });
  // A failed ASSERT returns from the test early, and this destructor still cleans up. The child
  // must be killed before the join, or the drain thread could wait on it forever; destroying a
  // thread that is still joinable would terminate the test program.
  struct Ending {
    Child& child;
    std::thread& drain;
    ~Ending() {
      // The pid > 0 test matters: kill with -1 would signal every process this user may signal.
      if (child.pid > 0 && ::kill(child.pid, 0) == 0) {
        ::kill(child.pid, SIGKILL);
        ::waitpid(child.pid, nullptr, 0);
      }
      if (drain.joinable()) drain.join();
    }
  } ending{child, drain};
  auto console = read_console_line(child.out);
  ASSERT_TRUE(console);
  console_ = *console;
  // Connected before the set is started, so that its events reach this client.
  WsClient ws(console_.port, "/ipc?key=" + console_.key);
  ASSERT_EQ(ws.status(), 101);

  EXPECT_EQ(invoke_ok("dj_analyze_batch", {{"filepaths", tracks}}), 3);
  for (const auto& t : tracks) {
    invoke_ok("dj_add_deck_track",
              {{"deck", 0},
               {"track", {{"filepath", t}, {"artist", ""}, {"title", ""}, {"format", "wav"}}}});
  }
  const ordered_json plan = invoke_ok("automix_plan");
  ASSERT_EQ(plan["tracks"].size(), 3u) << plan.dump();
  // The planner may reorder the tracks, so later checks compare with this order and not with
  // `tracks`. The size check above makes order[0] and order[1] valid.
  std::vector<std::string> order;
  for (const auto& t : plan["tracks"]) order.push_back(t["filepath"].get<std::string>());
  const ordered_json started = invoke_ok("automix_start");
  EXPECT_EQ(started["tracks"][0]["filepath"], order[0]) << "the set plays the planned order";

  // The set moves on: a crossfade with both decks on air, then the second track is current.
  ASSERT_TRUE(event_where(ws, "automix-state",
                          [](const ordered_json& s) { return s["phase"] == "transitioning"; }));
  ASSERT_TRUE(event_where(ws, "dj-state", [](const ordered_json& s) {
    const double x = s["crossfader"].get<double>();
    // The open range leaves out a fader resting at or near either end: 0.5 counts as
    // mid-crossfade, 0.05 does not.
    return playing(s, 0) && playing(s, 1) && x > 0.1 && x < 0.9;
  })) << "no report of the crossfade";
  // Waits until the transition is over, so the turn interrupts the second track; the resume check
  // below relies on that.
  ASSERT_TRUE(event_where(ws, "automix-state", [&](const ordered_json& s) {
    return s["current_filepath"] == order[1] && s["phase"] != "transitioning";
  }));

  // A karaoke turn starts: the set stops with its resume point and the master fades out.
  invoke_ok("set_crossfade_secs", {{"secs", 0.5}});
  invoke_ok("add_singer", {{"name", "Ann"}});
  invoke_ok("add_song_request", {{"singerName", "Ann"},
                                 {"songFilepath", song.string()},
                                 {"songTitle", "Song Y"},
                                 {"songArtist", "Band X"}});
  invoke_ok("start_playing");
  const auto idle =
      event_where(ws, "automix-state", [](const ordered_json& s) { return s["running"] == false; });
  ASSERT_TRUE(idle);
  EXPECT_EQ((*idle)["resumable"], true);
  // All three must hold in one report: paused decks with the gain still lowered do not pass.
  ASSERT_TRUE(event_where(ws, "dj-state", [](const ordered_json& s) {
    return !playing(s, 0) && !playing(s, 1) && s["master_gain"] == 1.0;
  })) << "the decks pause after the fade and the master gain comes back";

  // The break afterwards resumes the set where it stopped.
  const ordered_json resumed = invoke_ok("automix_resume");
  // Must stop the test when empty, because indexing a const JSON array past its end is undefined.
  ASSERT_FALSE(resumed["tracks"].empty()) << resumed.dump();
  EXPECT_EQ(resumed["tracks"][0]["filepath"], order[1]);
  ASSERT_TRUE(event_where(ws, "dj-state",
                          [](const ordered_json& s) { return playing(s, 0) || playing(s, 1); }));

  ASSERT_EQ(::kill(child.pid, SIGTERM), 0);
  EXPECT_EQ(wait_exit(child.pid), 0);
  // The child has been reaped and its pid may be reused, so this keeps Ending from signalling it;
  // the drain thread is still joined there.
  child.pid = -1;
}

}  // namespace
}  // namespace orv::testing
