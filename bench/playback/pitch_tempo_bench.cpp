// The key/tempo stage against the `rubberband` and `soundstretch` command-line tools on the same
// 3-minute stereo WAV, at +2 semitones and at tempo 1.1. Every case reports
//   x_realtime  seconds of audio processed per second of wall time (higher is faster)
//   rtf         wall seconds per second of audio (the real-time factor; lower is faster)
// The tools' times include reading and writing the WAV files; the stage reads its samples from
// memory (the player feeds it decoded samples the same way). Tools that are not installed are
// reported as skipped.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "playback/output/sample_source.hpp"
#include "playback/pitch_tempo.hpp"

namespace {

constexpr int kRate = 44100;
constexpr int kChannels = 2;
constexpr double kSeconds = 180.0;

// A stand-in for music: a chord with vibrato and a slow swell, a bass line that changes every
// half second, and a little noise, different on the two channels.
const std::vector<std::int16_t>& song_pcm() {
  static const std::vector<std::int16_t> pcm = [] {
    const auto frames = static_cast<std::size_t>(kSeconds * kRate);
    std::vector<std::int16_t> out(frames * kChannels);
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0.0, 0.01);
    const double bass[] = {55.0, 65.4, 73.4, 49.0};
    const double two_pi = 2 * std::numbers::pi;
    for (std::size_t i = 0; i < frames; ++i) {
      const double t = static_cast<double>(i) / kRate;
      const double swell = 0.7 + 0.3 * std::sin(two_pi * 0.25 * t);
      const double vib = 3.0 * std::sin(two_pi * 5.0 * t);
      const double chord = std::sin(two_pi * (220.0 + vib) * t) +
                           0.8 * std::sin(two_pi * 277.18 * t) +
                           0.6 * std::sin(two_pi * 329.63 * t);
      const double low = std::sin(two_pi * bass[static_cast<std::size_t>(t * 2) % 4] * t);
      for (int c = 0; c < kChannels; ++c) {
        const double v = 0.12 * swell * chord + 0.15 * low + noise(rng) +
                         (c ? 0.03 : -0.03) * std::sin(two_pi * 880.0 * t);
        out[i * kChannels + c] =
            static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0, 1.0) * 32767));
      }
    }
    return out;
  }();
  return pcm;
}

void put_le(std::ofstream& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((value >> (8 * i)) & 0xff));
}

bool g_wav_written = false;

// The song as a 16-bit PCM WAV file in a private temporary folder, written once.
const std::filesystem::path& song_wav() {
  static const std::filesystem::path path = [] {
    const auto dir =
        std::filesystem::temp_directory_path() / ("orv-pitch-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto file = dir / "song.wav";
    const auto& pcm = song_pcm();
    const auto data_bytes = static_cast<std::uint32_t>(pcm.size() * 2);
    std::ofstream out(file, std::ios::binary);
    out.write("RIFF", 4);
    put_le(out, 36 + data_bytes, 4);
    out.write("WAVEfmt ", 8);
    put_le(out, 16, 4);
    put_le(out, 1, 2);
    put_le(out, kChannels, 2);
    put_le(out, kRate, 4);
    put_le(out, kRate * kChannels * 2, 4);
    put_le(out, kChannels * 2, 2);
    put_le(out, 16, 2);
    out.write("data", 4);
    put_le(out, data_bytes, 4);
    out.write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(data_bytes));
    g_wav_written = true;
    return file;
  }();
  return path;
}

// The song's samples as the player hands them to the stage (value x 2^-15), without copying.
class PcmSource final : public orv::playback::output::SampleSource {
 public:
  explicit PcmSource(const std::vector<std::int16_t>& pcm) : pcm_(pcm) {}
  std::uint16_t channels() const override { return kChannels; }
  std::uint32_t sample_rate() const override { return kRate; }
  std::size_t read(float* out, std::size_t max) override {
    const std::size_t n = std::min(max, pcm_.size() - pos_);
    for (std::size_t i = 0; i < n; ++i)
      out[i] = static_cast<float>(pcm_[pos_ + i]) * 3.0517578125e-05f;
    pos_ += n;
    return n;
  }

 private:
  const std::vector<std::int16_t>& pcm_;
  std::size_t pos_ = 0;
};

void report(benchmark::State& state) {
  const double audio = kSeconds * static_cast<double>(state.iterations());
  state.counters["x_realtime"] = benchmark::Counter(audio, benchmark::Counter::kIsRate);
  state.counters["rtf"] =
      benchmark::Counter(audio, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Stage(benchmark::State& state, float pitch, float tempo) {
  const auto& pcm = song_pcm();
  std::vector<float> buffer(4096);
  for (auto _ : state) {
    orv::playback::PitchTempoStage stage(std::make_unique<PcmSource>(pcm), pitch, tempo);
    std::size_t total = 0;
    while (std::size_t n = stage.read(buffer.data(), buffer.size())) total += n;
    benchmark::DoNotOptimize(total);
  }
  report(state);
}

bool have_tool(const char* name) {
  const std::string probe = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(probe.c_str()) == 0;
}

void BM_Tool(benchmark::State& state, const char* tool, const std::string& arguments) {
  if (!have_tool(tool)) {
    state.SkipWithError((std::string(tool) + " is not installed").c_str());
    return;
  }
  const auto in = song_wav();
  const auto out = in.parent_path() / (std::string(tool) + "-out.wav");
  const std::string command = std::string(tool) + " " + arguments + " >/dev/null 2>&1";
  std::string filled = command;
  filled.replace(filled.find("IN"), 2, "'" + in.string() + "'");
  filled.replace(filled.find("OUT"), 3, "'" + out.string() + "'");
  for (auto _ : state) {
    if (std::system(filled.c_str()) != 0) {
      state.SkipWithError(("failed: " + filled).c_str());
      break;
    }
  }
  std::filesystem::remove(out);
  report(state);
}

void cleanup() {
  if (!g_wav_written) return;
  std::error_code ec;
  std::filesystem::remove_all(song_wav().parent_path(), ec);
}

}  // namespace

BENCHMARK_CAPTURE(BM_Stage, pitch_plus2, 2.0f, 1.0f)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK_CAPTURE(BM_Tool, rubberband_pitch_plus2, "rubberband", "-p 2 IN OUT")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK_CAPTURE(BM_Tool, soundstretch_pitch_plus2, "soundstretch", "IN OUT -pitch=2")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK_CAPTURE(BM_Stage, tempo_1_1, 0.0f, 1.1f)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK_CAPTURE(BM_Tool, rubberband_tempo_1_1, "rubberband", "-T 1.1 IN OUT")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
BENCHMARK_CAPTURE(BM_Tool, soundstretch_tempo_1_1, "soundstretch", "IN OUT -tempo=+10")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  cleanup();
  return 0;
}
