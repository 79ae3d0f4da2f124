// The DJ state emitter: its two cadences, the payload's exact form, the error events, and the
// idle release. Passes are driven with chosen times where the cadence matters; the thread itself
// where the release and the events must happen on their own.
#include <gtest/gtest.h>

#include "app/dj/automix_handle.hpp"
#include "app/dj/state_emitter.hpp"
#include "app/dj_fixture.hpp"

namespace orv::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// Gives each test two ways to work: own_engine() and own_emitter() for passes called by hand at
// chosen times, or the fixture's start_engine() where the host's emitter thread does the
// reporting.
class DjStateEmitterPasses : public DjFixture {
 protected:
  // An engine outside the host's slot (so no emitter thread reports on it) and an emitter over
  // it, driven by hand with chosen times.
  void own_engine(dj::EngineConfig config = {}) {
    // The engine uses the host's audio devices but is never stored in the host, so host().unplug()
    // affects it while the host's deck commands do not reach it.
    auto started = dj::start_dj_engine(dj_ref()->audio_host(), std::move(config));
    ASSERT_TRUE(started);
    own_ = std::move(*started);
  }
  // The start time is the origin of the idle cadence, so tests pass the same t0 that they later
  // add offsets to.
  std::unique_ptr<app::DjStateEmitter> own_emitter(Clock::time_point start) {
    return std::make_unique<app::DjStateEmitter>(dj(), own_,
                                                 std::make_shared<std::atomic<bool>>(false), start);
  }
  // Goes straight to the hand-made engine; app::dj_send_deck_command() would address the host's
  // engine instead.
  void post(dj::EngineCommand c) { ASSERT_TRUE(dj::engine_push_command(*own_, std::move(c))); }

  // Set by own_engine(), which has to run before own_emitter() or post().
  app::DjEngineRef own_;
};

TEST_F(DjStateEmitterPasses, IdleEnginesAreReportedTwiceASecondAndPlayingOnesOnEveryPass) {
  own_engine();
  // An idle engine that nobody wants may be released by the emitter, and here every pass has to
  // return Continue.
  dj().engine_wanted.store(true);
  const auto t0 = Clock::now();
  auto emitter = own_emitter(t0);
  // Runs one pass at the given offset and returns how many state events that pass alone added.
  const auto reports_at = [&](std::chrono::milliseconds ms) {
    const auto before = events_named("dj-state").size();
    EXPECT_EQ(emitter->pass(t0 + ms), app::EmitterStep::Continue);
    return events_named("dj-state").size() - before;
  };
  // Nothing is reported before the first half second is full, not even at 480 ms.
  for (auto ms : {33ms, 66ms, 99ms, 480ms}) EXPECT_EQ(reports_at(ms), 0u) << ms.count();
  EXPECT_EQ(reports_at(500ms), 1u);
  EXPECT_EQ(reports_at(533ms), 0u);
  // The interval runs from the last report: 999 - 500 = 499 ms is still too early, and 1000 ms is
  // due.
  EXPECT_EQ(reports_at(999ms), 0u);
  EXPECT_EQ(reports_at(1000ms), 1u);

  post(dj::cmd::ToDeck{0, dj::cmd::Load{dj::testing::make_track(
                                            dj::testing::stereo_sine(300, 0.2, 48000, 2.0), 48000),
                                        dj::testing::make_info("/music/track.wav")}});
  post(dj::cmd::ToDeck{0, dj::cmd::Play{}});
  // The commands take effect only with a rendered block; before that the snapshot would still show
  // an idle deck.
  render();
  // These passes are 10 ms apart, far below the idle interval, yet each one reports because a deck
  // is playing.
  for (auto ms : {1010ms, 1020ms, 1030ms}) EXPECT_EQ(reports_at(ms), 1u) << ms.count();
}

TEST_F(DjStateEmitterPasses, ThePayloadIsTheSnapshotInItsDocumentedForm) {
  start_engine();
  ASSERT_TRUE(app::dj_send_deck_command(
      dj(), 1,
      dj::cmd::Load{dj::testing::make_track(dj::testing::stereo_sine(300, 0.2, 48000, 2.0), 48000,
                                            "/music/b.wav"),
                    dj::testing::make_info("/music/b.wav")}));
  render();
  // The emitter runs on its own thread here, so the first events may still show the deck before
  // its load. The test waits for one that has the track.
  ASSERT_TRUE(wait_until(
      [&] {
        auto states = events_named("dj-state");
        return !states.empty() && !states.back()["decks"][1]["track"].is_null();
      },
      20s));
  const ordered_json s = events_named("dj-state").back();
  std::vector<std::string> keys;
  for (auto& [k, v] : s.items()) keys.push_back(k);
  // The keys are collected in the order of the JSON text, so this pins their order as well as
  // their names.
  EXPECT_EQ(keys,
            (std::vector<std::string>{
                "decks", "crossfader", "crossfader_curve", "master_gain", "master_rate",
                "master_pitch", "master_vu", "limiter_gain_reduction_db", "sample_rate",
                "device_name", "cue", "keylock_engine", "overrun_blocks", "silenced_blocks"}));
  // A copy, because the meters are blanked before the comparison and s is still read below.
  ordered_json empty_deck = s["decks"][0];
  std::vector<std::string> vu_keys;
  for (auto& [k, v] : empty_deck["vu"].items()) vu_keys.push_back(k);
  EXPECT_EQ(vu_keys, (std::vector<std::string>{"peak_l", "peak_r", "rms_l", "rms_r"}));
  empty_deck["vu"] = nullptr;  // the meters' decay is the engine's
  // Comparing the text also fixes number forms, such as 0.0 rather than 0, and null for absent
  // values. An empty deck still lists every field.
  EXPECT_EQ(empty_deck.dump(),
            R"({"state":"empty","track":null,"position_secs":0.0,"rate":1.0,"nudge_active":false,)"
            R"("fader":1.0,"eq":{"low_db":0.0,"mid_db":0.0,"high_db":0.0,"kill_low":false,)"
            R"("kill_mid":false,"kill_high":false},"vu":null,"keylock":false,"beat_phase":null})");
  EXPECT_EQ(s["decks"][1]["track"].dump(),
            R"({"source_key":"/music/b.wav","title":"","artist":"","duration_secs":0.0,"bpm":null,)"
            R"("bpm_confidence":null,"beat_anchor_secs":null,"beat_interval_secs":null,)"
            R"("grid_manual":false,"key_camelot":null})");
  EXPECT_EQ(s["decks"][1]["beat_phase"], nullptr) << "a track without a grid";
  EXPECT_EQ(s["cue"].dump(),
            R"({"configured":false,"active":false,"error":null,"device_name":null,"sample_rate":0,)"
            R"("deck_enabled":[false,false],"blend":0.0})");
  EXPECT_EQ(s["sample_rate"], 48000);
}

TEST_F(DjStateEmitterPasses, FailedRendersOfTheOutputAreCountedInTheState) {
  start_engine();
  // Two of the four blocks rendered below fail and the other two succeed, so the expected count is
  // exactly 2.
  host().fail_renders(kSpeakers, 2);
  ::testing::internal::CaptureStderr();
  render(4);
  (void)::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(wait_until([&] { return snapshot().silenced_blocks == 2; }, 20s));
  // The snapshot is checked first and the event after it, because the event follows only at the
  // emitter's next report.
  ASSERT_TRUE(wait_until(
      [&] {
        auto states = events_named("dj-state");
        return !states.empty() && states.back()["silenced_blocks"] == 2;
      },
      20s));
  render(2);
  EXPECT_EQ(rendered().silenced_blocks, 2u) << "blocks that render again are not counted";
}

// JSON has no notation for infinity or NaN. The checks look at the values themselves, not at
// dumped text, so the conversion has to store null for them.
TEST_F(DjStateEmitterPasses, NonFiniteValuesAreWrittenAsNull) {
  dj::EngineSnapshot s;
  s.master_gain = std::numeric_limits<float>::infinity();
  s.decks[0].position_secs = std::nan("");
  const ordered_json j = dj::to_json(s);
  EXPECT_EQ(j["master_gain"], nullptr);
  EXPECT_EQ(j["decks"][0]["position_secs"], nullptr);
}

TEST_F(DjStateEmitterPasses, AFallingCueOutputIsReportedOnce) {
  dj::EngineConfig config;
  config.cue_device = "Phones";
  own_engine(config);
  dj().engine_wanted.store(true);
  const auto t0 = Clock::now();
  auto emitter = own_emitter(t0);
  // A fall can only be seen against an earlier pass, so without this one there would be no active
  // state to compare with.
  EXPECT_EQ(emitter->pass(t0 + 10ms), app::EmitterStep::Continue);  // remembers "active"
  host().unplug(kPhones);
  render();
  // Three passes see the stopped output, but only the first of them sees the change from active to
  // stopped.
  for (auto ms : {20ms, 30ms, 40ms}) EXPECT_EQ(emitter->pass(t0 + ms), app::EmitterStep::Continue);
  const auto errors = events_named("dj-cue-error");
  // Fatal on purpose: errors[0] must not be read from an empty list.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].dump(), R"({"message":"cue audio device stopped"})");
}

TEST_F(DjStateEmitterPasses, AnEngineThatStoppedEndsThePasses) {
  own_engine();
  auto emitter = own_emitter(Clock::now());
  host().unplug(kSpeakers);
  // The return value is how a pass tells its caller to stop, here because the main output of the
  // engine is gone.
  EXPECT_EQ(emitter->pass(Clock::now()), app::EmitterStep::EngineStopped);
}

TEST_F(DjStateEmitterPasses, OnlyAStopNobodyAskedForIsAnEngineError) {
  start_engine();
  // This first stop is a requested one. The final count of one error covers both runs, so an event
  // from here would make the test fail.
  EXPECT_EQ(ok("dj_stop"), nullptr);
  start_engine();
  host().unplug(kSpeakers);
  ASSERT_TRUE(wait_until([&] { return !events_named("dj-engine-error").empty(); }, 20s));
  app::stop_dj_engine(dj());  // joins the emitter: nothing more can come from it
  const auto errors = events_named("dj-engine-error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].dump(), R"({"message":"audio stream stopped"})");
}

// Short idle times so the release happens within the test.
class DjIdleRelease : public DjFixture {
 protected:
  DjIdleRelease() : DjFixture(app::DjHostTimings{5ms, 500ms, 300ms}) {}
};

TEST_F(DjIdleRelease, IdleDecksReleaseTheEngineWhenNobodyWantsIt) {
  start_engine();
  // Starting the engine marks it as wanted, so the wish has to be withdrawn before an idle release
  // is possible.
  dj().engine_wanted.store(false);
  ASSERT_TRUE(wait_until([&] { return !engine(); }, 20s)) << "released by the emitter";
  app::stop_dj_engine(dj());  // joins the finished emitter
  // The release must also close the output stream, not merely empty the host's engine slot.
  EXPECT_EQ(host().open_stream_count(kSpeakers), 0u);
  EXPECT_TRUE(events_named("dj-engine-error").empty()) << "a release is no failure";
}

TEST_F(DjIdleRelease, APausedDeckOrTheWishForTheEngineKeepsIt) {
  start_engine();  // wanted
  ASSERT_TRUE(app::dj_send_deck_command(
      dj(), 0,
      dj::cmd::Load{dj::testing::make_track(dj::testing::stereo_sine(300, 0.2, 48000, 2.0), 48000),
                    dj::testing::make_info("/music/track.wav")}));
  ASSERT_TRUE(app::dj_send_deck_command(dj(), 0, dj::cmd::Play{}));
  render();
  ASSERT_TRUE(app::dj_send_deck_command(dj(), 0, dj::cmd::Pause{}));
  // Renders on until the pause has taken effect; the next line makes sure of it, since the test is
  // only about a paused deck.
  render(40);
  ASSERT_EQ(snapshot().decks[0].state, dj::DeckSnapshotState::Paused);
  dj().engine_wanted.store(false);
  // Well past the idle time, counted in emitter reports rather than by the clock.
  const auto reports = events_named("dj-state").size();
  // Reports arrive only while an emitter is running, so three more of them also show that it has
  // passed over the engine several times without releasing it.
  ASSERT_TRUE(wait_until([&] { return events_named("dj-state").size() >= reports + 3; }, 20s));
  EXPECT_TRUE(engine()) << "a paused deck is not idle";

  // Once unloaded, the deck is empty and no longer counts as in use. Nothing else changes, so the
  // release that follows is due to this alone.
  ASSERT_TRUE(app::dj_send_deck_command(dj(), 0, dj::cmd::Unload{}));
  render();
  ASSERT_TRUE(wait_until([&] { return !engine(); }, 20s));
}

TEST_F(DjIdleRelease, OnlyALiveAutomixRunnerKeepsTheEngine) {
  start_engine();
  app::AutomixRunnerHandle handle;
  // Taken before the handle is moved away. The flag is shared with the stored handle, so setting
  // it later looks to the emitter like a runner that has ended.
  auto finished = handle.finished;
  *dj().automix_runner.lock() = std::move(handle);
  dj().engine_wanted.store(false);
  const auto reports = events_named("dj-state").size();
  ASSERT_TRUE(wait_until([&] { return events_named("dj-state").size() >= reports + 3; }, 20s));
  EXPECT_TRUE(engine()) << "a running automix is not idle";

  // Its thread ended by itself; the handle stays stored until the next automix start or stop.
  finished->store(true);
  ASSERT_TRUE(wait_until([&] { return !engine(); }, 20s));
  // The handle is still there after the release, so the decision rests on its finished flag and
  // not on whether a handle is stored.
  EXPECT_TRUE(dj().automix_runner.lock()->has_value());
}

}  // namespace
}  // namespace orv::testing
