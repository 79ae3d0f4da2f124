// The DJ host's side of the engine: how long an operator's command takes from the call to the
// engine's command ring (and, on a device clocked in real time, until the engine's snapshot shows
// it), what the state emitter spends per "dj-state" event, and, for scale, one 256-frame render
// callback with both decks playing through the same road.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/command_registry.hpp"
#include "app/commands/dj.hpp"
#include "app/dispatcher.hpp"
#include "app/dj/dj_host.hpp"
#include "app/dj/state_emitter.hpp"
#include "app/runtime.hpp"
#include "app/states.hpp"
#include "core/shell/call.hpp"
#include "dj_test_audio.hpp"
#include "playback/output/null_host.hpp"
#include "shell/ipc_message.hpp"

namespace orv::app {
namespace {

namespace out = playback::output;
using Clock = std::chrono::steady_clock;

struct Rig {
  explicit Rig(out::NullAudioHost::Clocking clocking) {
    out::NullDeviceSpec speakers;
    speakers.name = "Speakers";
    host = std::make_shared<out::NullAudioHost>(std::vector<out::NullDeviceSpec>{speakers}, 0,
                                                clocking);
    auto db = std::make_shared<DbStateCell>();
    db->lock()->db_path = std::filesystem::temp_directory_path() / "orv-dj-host-bench.db";
    DjHostEnv env;
    env.events = &events;
    env.audio_host = host;
    env.db = db;
    env.timings.idle_release_after = std::chrono::hours(1);
    dj = std::make_shared<DjHostState>(std::move(env));
    states.manage(dj);
    states.manage(std::make_shared<AudioState>());
    register_dj_commands(registry);
    dispatcher = std::make_unique<Dispatcher>(registry, states, runtime, events);
    dj->engine_wanted.store(true);
    engine = *dj_engine_setup(*dj);
    for (std::uint8_t d = 0; d < 2; ++d) {
      (void)dj_send_deck_command(
          *dj, d,
          dj::cmd::Load{
              dj::testing::make_track(dj::testing::stereo_sine(220 + 110 * d, 0.3, 48000, 60.0),
                                      48000, "/bench.wav"),
              dj::testing::make_info("/bench.wav", 0.1, 0.5)});
      (void)dj_send_deck_command(*dj, d, dj::cmd::Play{});
    }
    if (clocking == out::NullAudioHost::Clocking::Manual) host->pull(0, 256);
  }
  ~Rig() {
    shutdown_dj_host(*dj);
    runtime.shutdown();
  }

  // One immediate command through the dispatcher, as a shell delivers it.
  void call(const std::string& name, const std::string& args) {
    shell::Call c;
    c.name = name;
    c.body = shell::Body::from_json(*shell::parse_json_body(args));
    c.reply = shell::Reply(c.name, [](shell::Answer) {});
    dispatcher->invoke(std::move(c));
  }

  NullEventSink events;
  std::shared_ptr<out::NullAudioHost> host;
  std::shared_ptr<DjHostState> dj;
  Runtime runtime{Runtime::Options{1, 1}};
  States states;
  CommandRegistry registry;
  std::unique_ptr<Dispatcher> dispatcher;
  DjEngineRef engine;
};

// Call to command ring: decode, checks, post. The block that takes the command is rendered
// outside the measurement.
void BM_CommandRoadToRing(benchmark::State& state) {
  Rig rig(out::NullAudioHost::Clocking::Manual);
  int i = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    rig.call("dj_set_fader", i++ % 2 ? R"({"deck":0,"gain":0.5})" : R"({"deck":0,"gain":0.7})");
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    rig.host->pull(0, 256);
  }
}
BENCHMARK(BM_CommandRoadToRing)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Call to the engine's snapshot showing the value, on a device that renders 256-frame blocks in
// real time: bounded by the block period (5.3 ms at 48 kHz), as the engine takes commands at the
// start of each block.
void BM_CommandRoadToSnapshot(benchmark::State& state) {
  Rig rig(out::NullAudioHost::Clocking::RealTime);
  float gain = 0.5f;
  for (auto _ : state) {
    gain = gain == 0.5f ? 0.25f : 0.5f;
    const auto t0 = Clock::now();
    rig.call("dj_set_fader",
             gain == 0.5f ? R"({"deck":1,"gain":0.5})" : R"({"deck":1,"gain":0.25})");
    while (dj::engine_read_snapshot(*rig.engine).decks[1].fader != gain) std::this_thread::yield();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
  }
}
BENCHMARK(BM_CommandRoadToSnapshot)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);

// One emitter pass while a deck plays: drain, snapshot copy, the JSON of the whole snapshot and
// the event.
void BM_EmitterCostPerEvent(benchmark::State& state) {
  Rig rig(out::NullAudioHost::Clocking::Manual);
  DjStateEmitter emitter(*rig.dj, rig.engine, std::make_shared<std::atomic<bool>>(false),
                         Clock::now());
  auto now = Clock::now();
  for (auto _ : state) {
    now += std::chrono::milliseconds(33);
    benchmark::DoNotOptimize(emitter.pass(now));
  }
}
BENCHMARK(BM_EmitterCostPerEvent)->Unit(benchmark::kMicrosecond);

// For scale: the render callback of one 256-frame block with both decks playing.
void BM_RenderCallback(benchmark::State& state) {
  Rig rig(out::NullAudioHost::Clocking::Manual);
  for (auto _ : state) rig.host->pull(0, 256);
  (void)rig.host->take_captured(0);
}
BENCHMARK(BM_RenderCallback)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orv::app

BENCHMARK_MAIN();
