// The render callback with both decks playing, 256 frames at 48 kHz: every callback is timed on
// its own, and each scenario reports the mean, the 99th and 99.9th percentiles and the worst
// callback next to the real-time budget (256 / 48000 s = 5333 us), as microseconds and as shares
// of the budget. A loaded machine preempts the thread in the middle of a callback now and then,
// which only the wall clock sees; the thread's CPU time per callback is reported beside it
// ("cpu_*"), and it is what the callback's own work costs. Seeks go to the engine as the host posts
// them: a key-locked deck's start is primed on the posting thread (outside the timed callback),
// for a relative seek at the landing the host predicts, and the seek scenarios report that
// host-side cost too ("prime_us"), and for relative seeks the share that landed primed
// ("landed_primed_pct"). The decks' stretchers take
// turns with their analysis steps; "two_step_pct" is the share of callbacks that still ran two or
// more of them (the dearest callbacks of steady play). "overruns" is the engine's own count of
// callbacks that took longer than their audio (wall clock), as the DJ state shows it.
//
// Key lock runs on the standard stretch engine, as the engine does by default; the scenarios
// ending in "Finer" run the same on the finer engine (the `dj_keylock_engine` setting) beside it.
//
// The scenarios starting "BM_Program" run none of this in the benchmark: they start the real
// program (build/orvella, headless, on the null output device when there is no sound card) pinned
// to two CPUs (ORVELLA_BENCH_CPUS, "0,1"; empty for none), load two generated four-minute tracks
// with `dj_load_track`, set key lock, rates 1.06 and 0.94 and all four effects with the commands
// the interface sends, play both decks for ORVELLA_BENCH_SECONDS (60) while the console's socket
// takes every "dj-state", and report that event's `overrun_blocks` from just before the plays to
// the end of the window (the decks' first blocks included), the callbacks
// the window holds (256 frames each), the processor time the program spent per second
// ("program_cores") and the "dj-state" events received per second.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dj/engine/mixer.hpp"
#include "dj/engine/primed_start.hpp"
#include "dj_test_audio.hpp"
#include "headless_program.hpp"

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
  explicit Rig(bool loaded_fx, StretchEngine engine = StretchEngine::Standard) : primer(engine) {
    auto [cp, cc] = make_spsc_ring<EngineCommand>(kCommandRingSize);
    auto [rp, rc] = make_spsc_ring<ReleasedRef>(kReleaseRingSize);
    commands = std::move(cp);
    released = std::move(rc);
    state = std::make_unique<EngineState>(kRate, std::move(cc), std::move(rp), engine);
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
        push(cmd::ToDeck{d, cmd::SetRate{d == 0 ? 1.06f : 0.94f}});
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
    blocks = two_step_blocks = 0;
    overruns_at_start = state->overrun_blocks;
  }
  // Posts as the engine handle does: primes a key-locked deck's start for a seek, and keeps the
  // host's copy of the deck settings.
  void push(EngineCommand c) {
    const auto t0 = std::chrono::steady_clock::now();
    bool primed = false;
    std::uint64_t awaiting_deck = 2;
    const TimeStretch* awaited_stretcher = nullptr;
    if (const auto plan = primer.plan(c)) {
      primed = attach_primed_start(*plan, kRate, c);
    } else if (const auto by = primer.plan_seek_by(c, reader.read())) {
      primed = attach_primed_seek_by(*by, kRate, c);
      if (primed) {
        const auto& to = std::get<cmd::ToDeck>(c);
        awaiting_deck = to.deck;
        awaited_stretcher = std::get<cmd::PrimedSeekBy>(to.command).start->stretcher.get();
      }
    }
    if (primed) {
      prime_us +=
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
      ++primes;
    }
    const EngineCommand seen = c;
    if (!commands.push(c)) return;
    primer.observe(seen);
    // Counted only once it is on its way: a refused push lands nothing.
    if (awaiting_deck < 2) awaited[awaiting_deck] = awaited_stretcher;
  }
  void seek(std::uint64_t deck, double secs) { push(cmd::ToDeck{deck, cmd::Seek{secs}}); }
  void report_priming(benchmark::State& state) const {
    if (primes > 0) state.counters["prime_us"] = prime_us / static_cast<double>(primes);
  }
  void render() {
    render_engine_block(*state, buffer.data(), buffer.size());
    benchmark::DoNotOptimize(buffer.data());
    ++blocks;
    if (state->stretch_turns.steps() > 1) ++two_step_blocks;
    for (std::size_t d = 0; d < 2; ++d) {
      if (awaited[d] && !state->deck(d).seek_by.waiting) {
        ++landed;
        if (state->deck(d).stretcher.get() == awaited[d]) ++landed_primed;
        awaited[d] = nullptr;
      }
    }
  }
  // The share of primed relative seeks that landed with their primed start.
  void report_landings(benchmark::State& s) const {
    if (landed > 0) {
      s.counters["landed_primed_pct"] =
          100.0 * static_cast<double>(landed_primed) / static_cast<double>(landed);
    }
  }
  void report_steps(benchmark::State& s) const {
    s.counters["two_step_pct"] = 100.0 * static_cast<double>(two_step_blocks) /
                                 static_cast<double>(std::max<std::size_t>(blocks, 1));
    s.counters["overruns"] = static_cast<double>(state->overrun_blocks - overruns_at_start);
  }
  // What the host does between callbacks: empty the cue ring, free what was released.
  void host_side() {
    cue.skip(cue.readable());
    ReleasedRef ref;
    while (released.pop(ref)) ref = {};
  }

  CommandProducer commands;
  StartPrimer primer;
  double prime_us = 0.0;
  std::size_t primes = 0;
  std::size_t blocks = 0;
  std::size_t two_step_blocks = 0;
  std::uint64_t overruns_at_start = 0;
  const TimeStretch* awaited[2] = {nullptr, nullptr};  // the primed stretchers of relative seeks
  std::size_t landed = 0;
  std::size_t landed_primed = 0;
  ReleaseConsumer released;
  std::unique_ptr<EngineState> state;
  SpscRingConsumer<float> cue;
  SnapshotReader reader;
  std::vector<float> buffer;
};

double thread_cpu_us() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return 1e6 * static_cast<double>(ts.tv_sec) + 1e-3 * static_cast<double>(ts.tv_nsec);
}

// Per-callback times, kept in memory allocated before the run.
class BlockTimes {
 public:
  BlockTimes() {
    wall_.reserve(1 << 20);
    cpu_.reserve(1 << 20);
  }
  template <typename F>
  void time(F&& callback) {
    const double c0 = thread_cpu_us();
    const auto t0 = std::chrono::steady_clock::now();
    callback();
    const auto t1 = std::chrono::steady_clock::now();
    const double c1 = thread_cpu_us();
    if (wall_.size() == wall_.capacity()) return;
    wall_.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    cpu_.push_back(c1 - c0);
  }
  void report(benchmark::State& state) {
    put(state, "", wall_);
    put(state, "cpu_", cpu_);
    state.counters["budget_us"] = kBudgetUs;
    state.counters["callbacks"] = static_cast<double>(wall_.size());
  }

 private:
  static void put(benchmark::State& state, const std::string& prefix, std::vector<double>& v) {
    if (v.empty()) return;
    double total = 0.0;
    for (double x : v) total += x;
    std::sort(v.begin(), v.end());
    auto at = [&](double q) {
      const auto i = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1));
      return v[i];
    };
    const double mean = total / static_cast<double>(v.size());
    const double p99 = at(0.99), p999 = at(0.999), worst = v.back();
    state.counters[prefix + "mean_us"] = mean;
    state.counters[prefix + "p99_us"] = p99;
    state.counters[prefix + "p999_us"] = p999;
    state.counters[prefix + "worst_us"] = worst;
    state.counters[prefix + "mean_pct"] = 100.0 * mean / kBudgetUs;
    state.counters[prefix + "p99_pct"] = 100.0 * p99 / kBudgetUs;
    state.counters[prefix + "worst_pct"] = 100.0 * worst / kBudgetUs;
  }

  std::vector<double> wall_;
  std::vector<double> cpu_;
};

// Both decks with key lock (rates 1.06 and 0.94), filter, flanger, echo and reverb, both cued.
void both_decks_keylock_all_fx(benchmark::State& state, StretchEngine engine) {
  Rig rig(true, engine);
  BlockTimes times;
  for (auto _ : state) {
    times.time([&] { rig.render(); });
    rig.host_side();
  }
  times.report(state);
  rig.report_steps(state);
}
void BM_RenderBothDecksKeylockAllFx(benchmark::State& state) {
  both_decks_keylock_all_fx(state, StretchEngine::Standard);
}
BENCHMARK(BM_RenderBothDecksKeylockAllFx)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
void BM_RenderBothDecksKeylockAllFxFiner(benchmark::State& state) {
  both_decks_keylock_all_fx(state, StretchEngine::Finer);
}
BENCHMARK(BM_RenderBothDecksKeylockAllFxFiner)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// Both decks at normal speed without effects: the cubic reader and the EQ only.
void BM_RenderBothDecksPlain(benchmark::State& state) {
  Rig rig(false);
  BlockTimes times;
  for (auto _ : state) {
    times.time([&] { rig.render(); });
    rig.host_side();
  }
  times.report(state);
  rig.report_steps(state);
}
BENCHMARK(BM_RenderBothDecksPlain)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

// Only the blocks in which a key-locked deck is seeked (deck A, every callback), with deck B
// playing on through its own key lock and every effect on both.
void BM_RenderKeylockSeekBlock(benchmark::State& state) {
  Rig rig(true);
  BlockTimes times;
  double at = 10.0;
  for (auto _ : state) {
    rig.seek(0, at);
    at = at > 100.0 ? 10.0 : at + 1.0;
    times.time([&] { rig.render(); });
    rig.host_side();
  }
  times.report(state);
  rig.report_priming(state);
  rig.report_steps(state);
}
BENCHMARK(BM_RenderKeylockSeekBlock)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

// A show: both decks key-locked with every effect on, one of them seeked every 12 callbacks (the
// two in turn, as hot cues and the automix runner do); every callback counts, the seek blocks and
// the ones after them alike.
void BM_RenderKeylockShowWithSeeks(benchmark::State& state) {
  Rig rig(true);
  BlockTimes times;
  std::size_t block = 0;
  double at = 10.0;
  for (auto _ : state) {
    if (block % 12 == 0) {
      rig.seek((block / 12) % 2, at);
      at = at > 100.0 ? 10.0 : at + 1.7;
    }
    ++block;
    times.time([&] { rig.render(); });
    rig.host_side();
  }
  times.report(state);
  rig.report_priming(state);
  rig.report_steps(state);
}
BENCHMARK(BM_RenderKeylockShowWithSeeks)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// Beat sync in a show: both decks key-locked with every effect on, one of them moved by a
// relative seek (`SeekBy`, a fraction of a beat either way) every 12 callbacks, the two in turn;
// every callback counts.
void keylock_show_with_seek_bys(benchmark::State& state, StretchEngine engine) {
  Rig rig(true, engine);
  BlockTimes times;
  std::size_t block = 0, seeks = 0;
  constexpr double kOffsets[] = {-0.21, 0.12, -0.05, 0.18, -0.4, 0.07, -0.13, 0.02};
  for (auto _ : state) {
    if (block % 12 == 0) {
      rig.push(cmd::ToDeck{(block / 12) % 2, cmd::SeekBy{kOffsets[seeks % 8]}});
      ++seeks;
    }
    ++block;
    times.time([&] { rig.render(); });
    rig.host_side();
  }
  times.report(state);
  rig.report_priming(state);
  rig.report_landings(state);
  rig.report_steps(state);
}
void BM_RenderKeylockShowWithSeekBys(benchmark::State& state) {
  keylock_show_with_seek_bys(state, StretchEngine::Standard);
}
BENCHMARK(BM_RenderKeylockShowWithSeekBys)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
void BM_RenderKeylockShowWithSeekBysFiner(benchmark::State& state) {
  keylock_show_with_seek_bys(state, StretchEngine::Finer);
}
BENCHMARK(BM_RenderKeylockShowWithSeekBysFiner)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// Two four-minute tracks of generated music (a tone over noise, 44.1 kHz, 16-bit WAV), written
// once for the run.
const std::vector<std::filesystem::path>& program_tracks() {
  static const testing::TempDir dir;
  static const std::vector<std::filesystem::path> paths = [] {
    std::vector<std::filesystem::path> out;
    for (unsigned d = 0; d < 2; ++d) {
      auto a = testing::stereo_sine(220.0 + 60 * d, 0.3, 44100, 240.0);
      const auto b = testing::stereo_noise(0.1, 44100, 240.0, d + 1);
      for (std::size_t i = 0; i < a.size(); ++i) a[i] += b[i];
      out.push_back(dir.path() / ("track-" + std::to_string(d) + ".wav"));
      testing::write_wav(out.back(), a, 2, 44100);
    }
    return out;
  }();
  return paths;
}

// The latest "dj-state" the console's socket brought, read on a thread of its own.
class DjStateWatch {
 public:
  explicit DjStateWatch(bench::HeadlessProgram& p) : socket_(p.open_events()) {
    if (!socket_->open()) throw std::runtime_error("the console's socket did not open");
    reader_ = std::thread([this] {
      while (!stop_.load()) {
        auto text = socket_->read();
        if (!text) continue;
        auto message = nlohmann::json::parse(*text, nullptr, false);
        if (message.is_discarded() || message.value("event", "") != "dj-state") continue;
        std::lock_guard g(mu_);
        latest_ = std::move(message["payload"]);
        ++events_;
      }
    });
  }
  ~DjStateWatch() {
    stop_.store(true);
    reader_.join();  // the next event (every 33 ms while a deck plays) ends the read
  }
  nlohmann::json latest() {
    std::lock_guard g(mu_);
    return latest_;
  }
  std::size_t events() {
    std::lock_guard g(mu_);
    return events_;
  }
  // Waits until the latest state has both decks playing; answers it.
  nlohmann::json both_playing() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
      const auto s = latest();
      if (s.is_object() && s["decks"][0]["state"] == "playing" &&
          s["decks"][1]["state"] == "playing") {
        return s;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("the decks did not start playing");
  }

 private:
  std::unique_ptr<orv::testing::WsClient> socket_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  nlohmann::json latest_;
  std::size_t events_ = 0;
  std::thread reader_;
};

void expect_ok(const nlohmann::json& answer, const std::string& what) {
  if (!answer.is_object() || !answer.contains("ok")) {
    throw std::runtime_error(what + ": " + (answer.is_object() ? answer.dump() : "no answer"));
  }
}

void program_show(benchmark::State& state, bool keylock_and_fx) {
  const std::string cpus = bench::bench_setting("ORVELLA_BENCH_CPUS", "0,1");
  const double secs = std::stod(bench::bench_setting("ORVELLA_BENCH_SECONDS", "60"));
  const auto& tracks = program_tracks();
  double overruns = 0.0, cores = 0.0, events_per_sec = 0.0, callbacks = 0.0;
  for (auto _ : state) {
    try {
      bench::HeadlessProgram p(cpus);
      DjStateWatch watch(p);
      for (std::uint8_t d = 0; d < 2; ++d) {
        expect_ok(p.call("dj_load_track", {{"deck", d}, {"filepath", tracks[d].string()}}),
                  "dj_load_track");
      }
      for (std::uint8_t d = 0; d < 2; ++d) {
        if (!keylock_and_fx) continue;
        expect_ok(p.call("dj_set_keylock", {{"deck", d}, {"on", true}}), "dj_set_keylock");
        expect_ok(p.call("dj_set_rate", {{"deck", d}, {"rate", d == 0 ? 1.06 : 0.94}}),
                  "dj_set_rate");
        // The rack's settings as the interface sends them, every effect switched on.
        expect_ok(p.call("dj_set_fx", {{"deck", d},
                                       {"filter", -0.3},
                                       {"filterOn", true},
                                       {"filterWet", 1.0},
                                       {"delayWet", 0.3},
                                       {"delayBeats", 1},
                                       {"delayFeedback", 0.45},
                                       {"delayOn", true},
                                       {"reverbWet", 0.25},
                                       {"reverbSize", 0.829},
                                       {"reverbOn", true},
                                       {"flangerWet", 0.5},
                                       {"flangerDepth", 0.65},
                                       {"flangerOn", true}}),
                  "dj_set_fx");
      }
      // Counted from before the plays: the decks' first blocks, which start their key lock
      // paths, count too.
      const auto before = p.call("dj_get_snapshot");
      expect_ok(before, "dj_get_snapshot");
      for (std::uint8_t d = 0; d < 2; ++d) expect_ok(p.call("dj_play", {{"deck", d}}), "dj_play");
      (void)watch.both_playing();
      const std::size_t events_before = watch.events();
      const double cpu_before = p.cpu_seconds();
      const auto t0 = std::chrono::steady_clock::now();
      std::this_thread::sleep_for(std::chrono::duration<double>(secs));
      const auto last = watch.latest();
      const double window =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      if (last["decks"][0]["state"] != "playing" || last["decks"][1]["state"] != "playing") {
        state.SkipWithError("a deck stopped playing during the window");
        return;
      }
      overruns +=
          last["overrun_blocks"].get<double>() - before["ok"]["overrun_blocks"].get<double>();
      cores += (p.cpu_seconds() - cpu_before) / window;
      events_per_sec += static_cast<double>(watch.events() - events_before) / window;
      callbacks += window * last["sample_rate"].get<double>() / 256.0;
      (void)p.terminate();
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      return;
    }
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["overrun_blocks"] = overruns / n;
  state.counters["callbacks"] = callbacks / n;
  state.counters["seconds"] = secs;
  state.counters["program_cores"] = cores / n;
  state.counters["dj_state_per_sec"] = events_per_sec / n;
}
void BM_ProgramKeylockAllFx(benchmark::State& state) {
  program_show(state, true);
}
BENCHMARK(BM_ProgramKeylockAllFx)->Iterations(1)->Unit(benchmark::kSecond);
void BM_ProgramPlain(benchmark::State& state) {
  program_show(state, false);
}
BENCHMARK(BM_ProgramPlain)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace orv::dj

BENCHMARK_MAIN();
