// The render callback with both decks playing: microseconds per 256-frame callback at 48 kHz and
// the share of the real-time budget (256 / 48000 s = 5333 us) it uses.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include "dj/engine/mixer.hpp"
#include "dj_test_audio.hpp"

namespace orv::dj {
namespace {

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kFrames = 256;
constexpr double kBudgetUs = 1e6 * kFrames / kRate;

std::vector<float> music(double secs, unsigned seed) {
  auto a = testing::stereo_sine(220.0 + 30 * seed, 0.3, kRate, secs);
  const auto b = testing::stereo_noise(0.1, kRate, secs, seed);
  for (std::size_t i = 0; i < a.size(); ++i) a[i] += b[i];
  return a;
}

struct Rig {
  explicit Rig(bool loaded_fx) {
    auto [cp, cc] = make_spsc_ring<EngineCommand>(kCommandRingSize);
    auto [rp, rc] = make_spsc_ring<ReleasedRef>(kReleaseRingSize);
    commands = std::move(cp);
    released = std::move(rc);
    state = std::make_unique<EngineState>(kRate, std::move(cc), std::move(rp));
    auto [cup, cuc] = make_spsc_ring<float>(kCueRingSamples);
    cue = std::move(cuc);
    attach_cue_output(*state, CueOutput{std::move(cup), nullptr,
                                        std::make_shared<std::atomic<bool>>(true), kRate});
    auto [w, r] = make_triple_buffer(build_engine_snapshot(*state));
    state->snapshot_writer = std::move(w);
    reader = std::move(r);
    for (std::uint64_t d = 0; d < 2; ++d) {
      auto info = testing::make_info("/bench.wav", 0.1, 0.5);
      push(cmd::ToDeck{d, cmd::Load{testing::make_track(music(120.0, static_cast<unsigned>(d)),
                                                        kRate, "/bench.wav"),
                                    info}});
      if (loaded_fx) {
        push(cmd::ToDeck{d, cmd::SetKeylock{true}});
        push(cmd::ToDeck{d, cmd::SetRate{d == 0 ? 1.03f : 0.97f}});
        FxParams p;
        p.filter_on = p.delay_on = p.reverb_on = p.flanger_on = true;
        p.filter = -0.3f;
        p.flanger_wet = 0.5f;
        push(cmd::ToDeck{d, cmd::SetFx{p}});
      }
      push(cmd::ToDeck{d, cmd::Play{}});
      push(cmd::SetCueEnabled{d, true});
    }
    buffer.assign(2 * kFrames, 0.0f);
    render();  // priming happens here, outside the measurement
  }
  void push(EngineCommand c) { commands.push(c); }
  void render() {
    render_engine_block(*state, buffer.data(), buffer.size());
    cue.skip(cue.readable());
    ReleasedRef ref;
    while (released.pop(ref)) ref = {};
  }

  CommandProducer commands;
  ReleaseConsumer released;
  std::unique_ptr<EngineState> state;
  SpscRingConsumer<float> cue;
  SnapshotReader reader;
  std::vector<float> buffer;
};

// Times each callback with the steady clock, so the counters are plain numbers.
template <typename F>
void run(benchmark::State& state, F&& one_callback) {
  double total_us = 0.0, worst_us = 0.0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    one_callback();
    const double us =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    total_us += us;
    worst_us = std::max(worst_us, us);
  }
  const double mean = total_us / static_cast<double>(state.iterations());
  state.counters["us_per_callback"] = mean;
  state.counters["budget_share_pct"] = 100.0 * mean / kBudgetUs;
  state.counters["worst_us"] = worst_us;
}

// Both decks with key lock (rates 1.03 and 0.97), filter, flanger, echo and reverb, both cued.
void BM_RenderBothDecksKeylockAllFx(benchmark::State& state) {
  Rig rig(true);
  run(state, [&] {
    rig.render();
    benchmark::DoNotOptimize(rig.buffer.data());
  });
}
BENCHMARK(BM_RenderBothDecksKeylockAllFx)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// Both decks at normal speed without effects: the cubic reader and the EQ only.
void BM_RenderBothDecksPlain(benchmark::State& state) {
  Rig rig(false);
  run(state, [&] {
    rig.render();
    benchmark::DoNotOptimize(rig.buffer.data());
  });
}
BENCHMARK(BM_RenderBothDecksPlain)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

// The block in which a key-locked deck is seeked: the stretcher is primed within that callback.
void BM_RenderKeylockSeekBlock(benchmark::State& state) {
  Rig rig(true);
  double at = 10.0;
  run(state, [&] {
    rig.push(cmd::ToDeck{0, cmd::Seek{at}});
    at = at > 100.0 ? 10.0 : at + 1.0;
    rig.render();
    benchmark::DoNotOptimize(rig.buffer.data());
  });
}
BENCHMARK(BM_RenderKeylockSeekBlock)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace
}  // namespace orv::dj

BENCHMARK_MAIN();
