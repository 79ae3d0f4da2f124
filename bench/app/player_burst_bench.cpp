// The karaoke player under bursts of commands, in the real program (headless, the null output
// when there is no sound card), on a six-minute song. Each iteration starts a fresh program; its
// start-up is not timed. The program is build/orvella beside this benchmark's folder, or
// ORV_ORVELLA.
//
// BM_SeekBurstInTheProgram: 300 seeks arrive over the console about a millisecond apart, like a
// dragged seek bar, and it reports
// - `settle_ms`: from the answer to the last seek to the published position being at its target
//   (within a second after it), read every 5 ms;
// - `exit_ms`: from SIGTERM, sent right after a second such burst, to the program's exit.
//
// BM_MixedBurstsInTheProgram: as fast as the console answers, first 10 s of seeks alternating
// with auto-advance switches, then 2 s of seek, pause, seek, resume, and it reports for each
// - `*_commands`: the commands sent, and `*_settle_ms`: from the answer to the last one to the
//   published position being at the last seek's target (within a second after it) and playing
//   (60000 when it never is within a minute), the mean and the worst of the iterations
//   (`*_settle_worst_ms`);
// and the program's resident memory before the bursts (`rss_rest_mb`), its highest during them
// (`rss_peak_mb`, read every 200 commands) and 3 s after the last one (`rss_after_mb`).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "app/console_program.hpp"
#include "playback/fixtures.hpp"

namespace {

namespace fs = std::filesystem;
namespace fx = orv::playback::fixtures;
using orv::bench::Clock;
using namespace std::chrono_literals;

constexpr int kSeeks = 300;
constexpr double kSongSecs = 360.0;

const fs::path& song() {
  static const fx::TempDir dir;
  static const fs::path path = [] {
    const fs::path p = dir / "six-minutes.mp3";
    fx::write_file(p, fx::sine_mp3(fx::Sine{440.0, 0.5, 44100, 1, kSongSecs}, 32000));
    return p;
  }();
  return path;
}

// The headless program on a data folder of its own.
using Program = orv::bench::HeadlessProgram;

double position(Program& p) {
  return p.call("audio_get_info")["ok"]["position"].get<double>();
}

// A started program playing the song.
void start_song(Program& p) {
  p.call("audio_play_file", {{"filePath", song().string()}});
  while (p.call("audio_get_info")["ok"]["state"] != "playing") std::this_thread::sleep_for(20ms);
}

// Seeks over the song's first five minutes like a dragged bar; answers the last target.
double seek_burst(Program& p, int offset) {
  double target = 0.0;
  for (int i = 0; i < kSeeks; ++i) {
    target = 10.0 + (i * 7 + offset) % 290;
    p.call("audio_seek", {{"position", target}});
    std::this_thread::sleep_for(1ms);
  }
  return target;
}

void BM_SeekBurstInTheProgram(benchmark::State& state) {
  double settle_total = 0.0;
  double exit_total = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    Program p;
    start_song(p);
    state.ResumeTiming();

    const double target = seek_burst(p, 0);
    const auto last = Clock::now();
    double at = 0.0;
    while (!((at = position(p)) >= target && at < target + 1.0) && Clock::now() - last < 600s)
      std::this_thread::sleep_for(5ms);
    settle_total += std::chrono::duration<double>(Clock::now() - last).count();

    (void)seek_burst(p, 3);
    exit_total += p.terminate();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["settle_ms"] = settle_total / n * 1000.0;
  state.counters["exit_ms"] = exit_total / n * 1000.0;
}
BENCHMARK(BM_SeekBurstInTheProgram)->Iterations(3)->Unit(benchmark::kMillisecond);

// The seconds from now until the program plays at `target` (within a second after it); 60 when
// it never does within a minute.
double settle_secs(Program& p, double target) {
  const auto last = Clock::now();
  while (Clock::now() - last < 60s) {
    const nlohmann::json info = p.call("audio_get_info")["ok"];
    const double at = info["position"].is_number() ? info["position"].get<double>() : -1.0;
    if (info["state"] == "playing" && at >= target && at < target + 1.0)
      return std::chrono::duration<double>(Clock::now() - last).count();
    std::this_thread::sleep_for(5ms);
  }
  return 60.0;
}

struct Burst {
  int commands = 0;
  double target = 0.0;  // the last seek's
};

// Sends `send(i, burst)` for i = 0, 1, ... for `length`, noting the peak memory every 200.
template <typename Send>
Burst run_burst(Program& p, std::chrono::seconds length, double& peak_mb, Send send) {
  Burst burst;
  int sampled = 0;
  const auto end = Clock::now() + length;
  for (int i = 0; Clock::now() < end; ++i) {
    send(i, burst);
    if (burst.commands >= sampled + 200) {
      sampled = burst.commands;
      peak_mb = std::max(peak_mb, p.resident_mib());
    }
  }
  return burst;
}

double seek_target(int i) {
  return 10.0 + (i * 7) % 290;
}

void BM_MixedBurstsInTheProgram(benchmark::State& state) {
  double auto_settle = 0.0, pause_settle = 0.0, rest = 0.0, peak = 0.0, after = 0.0;
  double auto_worst = 0.0, pause_worst = 0.0;
  double auto_commands = 0.0, pause_commands = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    Program p;
    start_song(p);
    std::this_thread::sleep_for(2s);
    const double rest_mb = p.resident_mib();
    state.ResumeTiming();
    double peak_mb = rest_mb;

    const Burst seeks_and_switches = run_burst(p, 10s, peak_mb, [&](int i, Burst& b) {
      b.target = seek_target(i);
      p.call("audio_seek", {{"position", b.target}});
      p.call("audio_set_auto_advance", {{"enabled", i % 2 == 0}});
      b.commands += 2;
    });
    const double auto_secs = settle_secs(p, seeks_and_switches.target);
    auto_settle += auto_secs;
    auto_worst = std::max(auto_worst, auto_secs);
    auto_commands += seeks_and_switches.commands;

    const Burst seeks_and_pauses = run_burst(p, 2s, peak_mb, [&](int i, Burst& b) {
      p.call("audio_seek", {{"position", seek_target(2 * i)}});
      p.call("audio_pause");
      b.target = seek_target(2 * i + 1);
      p.call("audio_seek", {{"position", b.target}});
      p.call("audio_resume");
      b.commands += 4;
    });
    const double pause_secs = settle_secs(p, seeks_and_pauses.target);
    pause_settle += pause_secs;
    pause_worst = std::max(pause_worst, pause_secs);
    pause_commands += seeks_and_pauses.commands;

    std::this_thread::sleep_for(3s);
    rest += rest_mb;
    peak += peak_mb;
    after += p.resident_mib();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["seek_auto_commands"] = auto_commands / n;
  state.counters["seek_auto_settle_ms"] = auto_settle / n * 1000.0;
  state.counters["seek_auto_settle_worst_ms"] = auto_worst * 1000.0;
  state.counters["seek_pause_commands"] = pause_commands / n;
  state.counters["seek_pause_settle_ms"] = pause_settle / n * 1000.0;
  state.counters["seek_pause_settle_worst_ms"] = pause_worst * 1000.0;
  state.counters["rss_rest_mb"] = rest / n;
  state.counters["rss_peak_mb"] = peak / n;
  state.counters["rss_after_mb"] = after / n;
}
BENCHMARK(BM_MixedBurstsInTheProgram)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
