// The acoustic fingerprint of a file as identification makes it (decode the whole file, convert
// the first 120 s, fingerprint), next to Debian's fpcalc on the same files in the same run. The
// counter "s_per_audio_minute" is the time per minute of the file's audio. The fpcalc runs are
// skipped when the tool is not installed (libchromaprint-tools).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>

#include "dj/identify/fingerprint.hpp"
#include "dj/source/track_decoder.hpp"
#include "dj_test_audio.hpp"

namespace orv::dj {
namespace {

constexpr std::uint32_t kRate = 44100;

const std::filesystem::path& work_dir() {
  static testing::TempDir dir;
  return dir.path();
}

// A generated file of that many minutes, made once.
const std::filesystem::path& file_of(int minutes) {
  static std::map<int, std::filesystem::path> files;
  auto [it, added] = files.try_emplace(minutes);
  if (added) {
    it->second = work_dir() / ("melody_" + std::to_string(minutes) + "min.wav");
    testing::write_wav(it->second, testing::stereo_melody(kRate, 60.0 * minutes, 11), 2, kRate);
  }
  return it->second;
}

void per_audio_minute(benchmark::State& state, int minutes) {
  state.counters["s_per_audio_minute"] = benchmark::Counter(
      minutes, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_FingerprintFile(benchmark::State& state) {
  const int minutes = static_cast<int>(state.range(0));
  const auto& path = file_of(minutes);
  std::size_t length = 0;
  for (auto _ : state) {
    auto track = decode_audio_file(path);
    if (!track) {
      state.SkipWithError("decode failed");
      return;
    }
    auto text = fingerprint_pcm(fingerprint_input(*track), track->sample_rate);
    length = text ? text->size() : 0;
    benchmark::DoNotOptimize(text);
  }
  per_audio_minute(state, minutes);
  state.counters["fingerprint_chars"] = static_cast<double>(length);
}
BENCHMARK(BM_FingerprintFile)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The fingerprinting alone, on samples already decoded and converted.
void BM_FingerprintSamples(benchmark::State& state) {
  const int minutes = static_cast<int>(state.range(0));
  auto track = decode_audio_file(file_of(minutes));
  if (!track) {
    state.SkipWithError("decode failed");
    return;
  }
  const auto input = fingerprint_input(*track);
  for (auto _ : state) benchmark::DoNotOptimize(fingerprint_pcm(input, track->sample_rate));
  per_audio_minute(state, minutes);
}
BENCHMARK(BM_FingerprintSamples)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FpcalcFile(benchmark::State& state) {
  if (std::system("fpcalc -version > /dev/null 2>&1") != 0) {
    state.SkipWithError("fpcalc (libchromaprint-tools) is not installed");
    return;
  }
  const int minutes = static_cast<int>(state.range(0));
  const std::string cmd = "fpcalc '" + file_of(minutes).string() + "' > /dev/null 2>&1";
  for (auto _ : state) benchmark::DoNotOptimize(std::system(cmd.c_str()));
  per_audio_minute(state, minutes);
}
BENCHMARK(BM_FpcalcFile)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace orv::dj

BENCHMARK_MAIN();
