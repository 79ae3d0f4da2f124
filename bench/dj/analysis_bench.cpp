// Track analysis of a generated 4-minute track, next to `aubio tempo` (Debian's aubio-tools) on
// the same file in the same run, and the BPM accuracy of both on the same generated click tracks.
// The tempo and key over music of several sources are in analysis_sources_bench.cpp. The aubio
// runs are skipped when the tool is not installed.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>

#include "analysis_scoring.hpp"
#include "dj/analysis/track_analysis.hpp"
#include "dj/source/track_decoder.hpp"
#include "dj_test_audio.hpp"

namespace orv::dj {
namespace {

using bench::aubio_bpm;
using bench::have_aubio;
using bench::work_dir;

constexpr std::uint32_t kRate = 44100;

// Clicks at a tempo over a slow chord pad, mono.
std::vector<float> beat_track(double bpm, double secs) {
  auto mono = testing::click_track(bpm, kRate, secs, 0.2);
  const double notes[] = {130.81, 164.81, 196.0};
  for (std::size_t i = 0; i < mono.size(); ++i) {
    double v = 0.0;
    for (double f : notes) v += std::sin(2.0 * M_PI * f * static_cast<double>(i) / kRate);
    mono[i] += static_cast<float>(0.05 * v);
  }
  return mono;
}

const DecodedTrack& four_minute_track() {
  static const DecodedTrack track = [] {
    DecodedTrack t;
    t.path = (work_dir() / "four_minutes.wav").string();
    t.sample_rate = kRate;
    t.samples = testing::to_stereo(beat_track(124.0, 240.0));
    testing::write_wav(t.path, t.samples, 2, kRate);
    return t;
  }();
  return track;
}

// Distance to the true tempo, and to it allowing half- and double-tempo answers.
double strict_error(double got, double truth) {
  return std::fabs(got - truth);
}
double octave_error(double got, double truth) {
  return std::min({std::fabs(got - truth), std::fabs(2 * got - truth), std::fabs(got / 2 - truth)});
}

void BM_AnalyzeFourMinuteTrack(benchmark::State& state) {
  const DecodedTrack& t = four_minute_track();
  std::optional<TempoEstimate> tempo;
  for (auto _ : state) {
    auto a = analyze_audio(t);
    tempo = a.tempo;
    benchmark::DoNotOptimize(a);
  }
  state.counters["bpm"] = tempo ? tempo->bpm : 0.0;
}
BENCHMARK(BM_AnalyzeFourMinuteTrack)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);

void BM_AubioTempoFourMinuteTrack(benchmark::State& state) {
  if (!have_aubio()) {
    state.SkipWithError("aubio (aubio-tools) is not installed");
    return;
  }
  const DecodedTrack& t = four_minute_track();
  std::optional<double> bpm;
  for (auto _ : state) bpm = aubio_bpm(t.path);
  state.counters["bpm"] = bpm.value_or(0.0);
}
BENCHMARK(BM_AubioTempoFourMinuteTrack)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);

// BPM accuracy over click tracks (with a chord pad) at eight tempos: how many answers land within
// 1 BPM of the true tempo, and how many do when half- and double-tempo answers are accepted, and
// the mean absolute error of the strict answers.
void BM_BpmAccuracy(benchmark::State& state) {
  const bool aubio = have_aubio();
  const double tempos[] = {84.0, 97.0, 112.0, 124.0, 133.0, 150.0, 168.0, 176.0};
  struct Score {
    double err = 0.0;
    int strict = 0;
    int octave = 0;
    int answers = 0;
    void add(std::optional<double> got, double truth) {
      if (!got) return;
      ++answers;
      err += strict_error(*got, truth);
      strict += strict_error(*got, truth) <= 1.0;
      octave += octave_error(*got, truth) <= 1.0;
    }
  };
  Score ours, theirs;
  for (auto _ : state) {
    ours = theirs = Score{};
    for (double bpm : tempos) {
      const auto mono = beat_track(bpm, 30.0);
      const auto t = analyze_tempo(mono, kRate);
      ours.add(t ? std::optional<double>(t->bpm) : std::nullopt, bpm);
      if (!aubio) continue;
      const auto wav = work_dir() / ("clicks_" + std::to_string(static_cast<int>(bpm)) + ".wav");
      testing::write_wav(wav, mono, 1, kRate);
      theirs.add(aubio_bpm(wav), bpm);
    }
  }
  auto put = [&](const std::string& who, const Score& s) {
    state.counters[who + "_within_1bpm"] = s.strict;
    state.counters[who + "_within_1bpm_any_octave"] = s.octave;
    state.counters[who + "_mean_abs_err_bpm"] = s.answers ? s.err / s.answers : -1.0;
    state.counters[who + "_answers"] = s.answers;
  };
  put("ours", ours);
  if (aubio) put("aubio", theirs);
  state.counters["tracks"] = static_cast<double>(std::size(tempos));
}
BENCHMARK(BM_BpmAccuracy)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace
}  // namespace orv::dj

BENCHMARK_MAIN();
