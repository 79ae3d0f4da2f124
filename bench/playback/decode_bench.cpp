// Decoding a 4-minute 128 kb/s stereo MP3 (a generated tone) to 16-bit samples: our FFmpeg-based
// source (as the player pulls it, block by block) side by side with `ffmpeg -f null` on the same
// file. Both report a real-time factor (seconds of audio per second of work). The ffmpeg figure
// includes the process start (a few tens of milliseconds).
#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>

#include "playback/decode.hpp"
#include "playback/fixtures.hpp"

namespace {

using namespace orv::playback;

constexpr double kSeconds = 240.0;

struct Song {
  fixtures::TempDir dir;
  SharedBytes bytes;
  std::filesystem::path path;
  Song() {
    fixtures::Bytes mp3 = fixtures::sine_mp3(fixtures::Sine{.frequency = 261.63,
                                                            .amplitude = 0.6,
                                                            .sample_rate = 44100,
                                                            .channels = 2,
                                                            .seconds = kSeconds},
                                             128000);
    path = dir / "song.mp3";
    fixtures::write_file(path, mp3);
    bytes = share_bytes(std::move(mp3));
  }
};

Song& song() {
  static Song s;
  return s;
}

void BM_DecodeMp3Ours(benchmark::State& state) {
  Song& s = song();
  std::array<std::int16_t, 4096> block;
  std::size_t samples = 0;
  for (auto _ : state) {
    auto source = decode_song_bytes(s.bytes);
    if (!source) {
      state.SkipWithError(display(source.error()).c_str());
      return;
    }
    samples = 0;
    while (std::size_t n = (*source)->read(block)) {
      samples += n;
      benchmark::DoNotOptimize(block.data());
    }
  }
  state.counters["realtime_x"] = benchmark::Counter(
      kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["samples"] = static_cast<double>(samples);
}
BENCHMARK(BM_DecodeMp3Ours)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecodeMp3FfmpegNull(benchmark::State& state) {
  Song& s = song();
  const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -i '" +
                              s.path.string() + "' -f null - 2>/dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("ffmpeg failed (is the ffmpeg command installed?)");
      return;
    }
  }
  state.counters["realtime_x"] = benchmark::Counter(
      kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeMp3FfmpegNull)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
