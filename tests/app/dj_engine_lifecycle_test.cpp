// The DJ engine's lifecycle through its commands: lazy start on the configured devices, the
// release rules, and the races between a start and the emitter's idle release.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <future>

#include "app/dj/automix_handle.hpp"
#include "app/dj/dj_settings.hpp"
#include "app/dj/state_emitter.hpp"
#include "app/dj_fixture.hpp"

namespace orv::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;

class DjEngineLifecycle : public DjFixture {};

TEST_F(DjEngineLifecycle, StartIsLazyAndASecondStartReusesTheRunningEngine) {
  EXPECT_EQ(error("dj_pause", R"({"deck":0})"), "DJ engine is not running");
  EXPECT_EQ(host().open_stream_count(kSpeakers), 0u);

  start_engine();
  const auto first = engine();
  EXPECT_TRUE(dj().engine_wanted.load());
  EXPECT_EQ(host().open_stream_count(kSpeakers), 1u);
  EXPECT_FALSE(rendered().device_name) << "the system's default device, unnamed";

  EXPECT_EQ(ok("dj_start"), nullptr);
  EXPECT_EQ(engine(), first);
  EXPECT_EQ(host().open_stream_count(kSpeakers), 1u) << "the devices were not opened again";
}

TEST_F(DjEngineLifecycle, ConcurrentSetupsStartOneEngine) {
  std::vector<std::future<app::DjEngineRef>> starts;
  for (int i = 0; i < 4; ++i) {
    starts.push_back(std::async(std::launch::async, [&] {
      auto e = app::dj_engine_setup(dj());
      return e ? *e : nullptr;
    }));
  }
  std::vector<app::DjEngineRef> got;
  for (auto& f : starts) got.push_back(f.get());
  for (const auto& e : got) {
    ASSERT_TRUE(e);
    EXPECT_EQ(e, got.front());
  }
  EXPECT_EQ(host().open_stream_count(kSpeakers), 1u);
}

TEST_F(DjEngineLifecycle, OutputAndCueDevicesComeFromTheSettings) {
  set_setting("dj_output_device", "Karaoke");
  set_setting("dj_cue_device", "Phones");
  start_engine();
  const auto s = rendered();
  EXPECT_EQ(*s.device_name, "Karaoke");
  EXPECT_TRUE(s.cue.configured);
  EXPECT_TRUE(s.cue.active);
  EXPECT_EQ(*s.cue.device_name, "Phones");
  EXPECT_EQ(host().open_stream_count(kKaraoke), 1u);
  EXPECT_EQ(host().open_stream_count(kPhones), 1u);
}

TEST_F(DjEngineLifecycle, ACueDeviceNamedLikeTheKaraokeOutputIsDropped) {
  set_setting("karaoke_output_device", "Phones");
  set_setting("dj_cue_device", "  pHONES ");
  start_engine();
  EXPECT_FALSE(rendered().cue.configured);
  EXPECT_EQ(host().open_stream_count(kPhones), 0u) << "only the output device is opened";
  EXPECT_EQ(host().open_stream_count(kSpeakers), 1u);
}

TEST_F(DjEngineLifecycle, AnEmptyStoredOutputIsTheDefaultDevice) {
  set_setting("dj_output_device", "");
  start_engine();
  EXPECT_EQ(host().open_stream_count(kSpeakers), 1u);
  EXPECT_FALSE(rendered().device_name);
}

TEST_F(DjEngineLifecycle, AnUnknownOutputNameIsTheStartsAnswer) {
  set_setting("dj_output_device", "Headphones USB");
  EXPECT_EQ(error("dj_start"), "output device not found: Headphones USB");
  EXPECT_FALSE(engine());
  EXPECT_TRUE(dj().engine_wanted.load()) << "the caller's wish stays";
}

TEST_F(DjEngineLifecycle, AFailedEngineAnswersNotRunningAndTheNextStartReplacesIt) {
  start_engine();
  const auto failed = engine();
  host().unplug(kSpeakers);
  EXPECT_EQ(error("dj_set_fader", R"({"deck":0,"gain":0.5})"), "engine is not running");
  host().replug(kSpeakers);
  EXPECT_EQ(ok("dj_start"), nullptr);
  ASSERT_TRUE(engine());
  EXPECT_NE(engine(), failed);
  EXPECT_EQ(ok("dj_set_fader", R"({"deck":0,"gain":0.5})"), nullptr);
}

TEST_F(DjEngineLifecycle, StopReleasesTheDevicesAndForgetsTheDecks) {
  (*dj().loaded_paths.lock())[0] = "/music/a.wav";
  EXPECT_EQ(ok("dj_stop"), nullptr);
  EXPECT_EQ(*dj().loaded_paths.lock(), show::DeckPaths{}) << "also without an engine";

  start_engine();
  (*dj().loaded_paths.lock())[1] = "/music/b.wav";
  EXPECT_EQ(ok("dj_stop"), nullptr);
  EXPECT_FALSE(engine());
  EXPECT_FALSE(dj().engine_wanted.load());
  EXPECT_EQ(host().open_stream_count(kSpeakers), 0u);
  EXPECT_EQ(*dj().loaded_paths.lock(), show::DeckPaths{});
  EXPECT_TRUE(dj().state_emitter.lock()->has_value() == false);
}

TEST_F(DjEngineLifecycle, ReleaseIfIdle) {
  EXPECT_EQ(ok("dj_release_if_idle"), true) << "nothing to release";
  EXPECT_FALSE(dj().engine_wanted.load());

  // A playing deck keeps the engine.
  start_engine();
  const auto track = dj::testing::make_track(dj::testing::stereo_sine(440, 0.2, 48000, 2.0), 48000);
  ASSERT_TRUE(
      app::dj_send_deck_command(dj(), 0, dj::cmd::Load{track, dj::testing::make_info("/t")}));
  ASSERT_TRUE(app::dj_send_deck_command(dj(), 0, dj::cmd::Play{}));
  render();
  EXPECT_EQ(ok("dj_release_if_idle"), false);
  EXPECT_TRUE(engine());

  // A paused one does not.
  ASSERT_TRUE(app::dj_send_deck_command(dj(), 0, dj::cmd::Pause{}));
  render();
  EXPECT_EQ(ok("dj_release_if_idle"), true);
  EXPECT_FALSE(engine());
  EXPECT_EQ(host().open_stream_count(kSpeakers), 0u);
}

TEST_F(DjEngineLifecycle, ALiveAutomixRunnerKeepsTheEngineAndAFinishedOneDoesNot) {
  start_engine();
  dj().engine_wanted.store(true);
  app::AutomixRunnerHandle handle;
  auto finished = handle.finished;
  *dj().automix_runner.lock() = std::move(handle);
  EXPECT_EQ(ok("dj_release_if_idle"), false);
  EXPECT_FALSE(dj().engine_wanted.load()) << "cleared even when the engine is kept";
  EXPECT_TRUE(engine());

  // The runner's thread ended by itself (its engine stopped); its handle stays stored.
  finished->store(true);
  EXPECT_EQ(ok("dj_release_if_idle"), true);
  EXPECT_FALSE(engine());
}

TEST_F(DjEngineLifecycle, AnEmitterThatCannotStartLeavesNoEngineRunning) {
  refuse_threads("dj-state");
  const std::string text = error("dj_start");
  EXPECT_TRUE(text.starts_with("DJ start task failed: ")) << text;
  EXPECT_FALSE(engine());
  EXPECT_EQ(host().open_stream_count(kSpeakers), 0u) << "the new engine's devices were closed";
  EXPECT_FALSE(dj().state_emitter.lock()->has_value());

  refuse_threads("");
  start_engine();
  EXPECT_EQ(host().open_stream_count(kSpeakers), 1u);
}

// The emitter releases idle engines at once here, so its release keeps meeting starts.
class DjIdleRace : public DjFixture {
 protected:
  DjIdleRace() : DjFixture(app::DjHostTimings{1ms, 500ms, 0ms}) {}
};

// The old emitter is caught on its way to an idle release (held at the automix check, past the
// running check) while a start replaces its failed engine: the start must not hold the engine slot
// while it waits for that emitter, which is about to take the slot.
TEST_F(DjIdleRace, AStartWaitsForTheOldEmitterWithoutHoldingTheEngine) {
  start_engine();
  const auto failing = engine();
  // A stand-in for the engine's emitter that makes one pass when told to.
  std::optional<app::DjEmitterHandle> real =
      std::exchange(*dj().state_emitter.lock(), std::nullopt);
  real->stop->store(true);
  real->thread.join();
  dj().engine_wanted.store(false);

  std::promise<void> go;
  auto step = std::make_shared<std::optional<app::EmitterStep>>();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::future<app::DjEngineRef> setup;
  {
    auto automix = dj().automix_runner.lock();  // the pass stops here, before its idle release
    std::thread pass([&host = dj(), failing, stop, step, started = go.get_future()]() mutable {
      started.wait();
      // Long since the last "dj-state", so the pass reports one: the sign that it is under way.
      app::DjStateEmitter emitter(host, failing, stop, std::chrono::steady_clock::now() - 1h);
      *step = emitter.pass(std::chrono::steady_clock::now());
    });
    *dj().state_emitter.lock() = app::DjEmitterHandle{stop, std::move(pass)};
    const std::size_t states = events_named("dj-state").size();
    go.set_value();
    ASSERT_TRUE(wait_until([&] { return events_named("dj-state").size() > states; }, 20s))
        << "the pass got past its running check";

    host().unplug(kSpeakers);
    ASSERT_TRUE(wait_until([&] { return !app::engine_is_running(*failing); }, 20s));
    host().replug(kSpeakers);
    setup = std::async(std::launch::async, [&] {
      auto e = app::dj_engine_setup(dj());
      return e ? *e : nullptr;
    });
    ASSERT_TRUE(wait_until([&] { return !dj().state_emitter.lock()->has_value(); }, 20s))
        << "the start took the old emitter";
  }
  if (setup.wait_for(60s) != std::future_status::ready) {
    std::fputs("dj_engine_setup held the engine slot while joining the old emitter\n", stderr);
    std::fflush(stderr);
    _exit(1);
  }
  const auto started = setup.get();
  ASSERT_TRUE(started);
  EXPECT_NE(started, failing);
  EXPECT_EQ(*step, app::EmitterStep::Continue) << "the old emitter released nothing";
}

TEST_F(DjIdleRace, IdleReleaseRacingStartsNeverHangs) {
  auto done = std::async(std::launch::async, [&] {
    int started = 0;
    for (int i = 0; i < 200; ++i) {
      // Not wanting the engine, so every emitter tries to release it straight away.
      dj().engine_wanted.store(false);
      if (app::dj_engine_setup(dj())) ++started;
    }
    return started;
  });
  if (done.wait_for(60s) != std::future_status::ready) {
    std::fputs("dj_engine_setup and the idle release waited on each other\n", stderr);
    std::fflush(stderr);
    _exit(1);
  }
  EXPECT_EQ(done.get(), 200);
  EXPECT_TRUE(wait_until([&] { return !engine(); }, 20s)) << "the last engine is released too";
  app::stop_dj_engine(dj());
  EXPECT_EQ(host().open_stream_count(kSpeakers), 0u);
  EXPECT_TRUE(events_named("dj-engine-error").empty());
}

}  // namespace
}  // namespace orv::testing
