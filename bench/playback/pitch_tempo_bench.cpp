// The key/tempo stage against the `rubberband` and `soundstretch` command-line tools on the same
// 3-minute stereo WAV, at +2 semitones and at tempo 1.1. Every case reports
//   x_realtime  seconds of audio processed per second of wall time (higher is faster)
//   rtf         wall seconds per second of audio (the real-time factor; lower is faster)
// The tools' times include reading and writing the WAV files; the stage reads its samples from
// memory (the player feeds it decoded samples the same way). Tools that are not installed are
// reported as skipped.
// The level cases run each of the three on 30 s of stereo pink noise and report
//   level_db    output RMS against input RMS, in dB (0 keeps the level; the first and last half
//               second of both are left out, where the tools fade and the stage is silent)
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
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

// 30 s of pink noise (white noise through Paul Kellet's filter), the same on both channels'
// level but independent, at about -20 dBFS RMS.
const std::vector<std::int16_t>& pink_pcm() {
  static const std::vector<std::int16_t> pcm = [] {
    const std::size_t frames = 30 * kRate;
    std::vector<std::int16_t> out(frames * kChannels);
    std::mt19937 rng(3);
    std::normal_distribution<double> white(0.0, 1.0);
    for (int c = 0; c < kChannels; ++c) {
      double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
      for (std::size_t i = 0; i < frames; ++i) {
        const double w = white(rng);
        b0 = 0.99886 * b0 + w * 0.0555179;
        b1 = 0.99332 * b1 + w * 0.0750759;
        b2 = 0.96900 * b2 + w * 0.1538520;
        b3 = 0.86650 * b3 + w * 0.3104856;
        b4 = 0.55000 * b4 + w * 0.5329522;
        b5 = -0.7616 * b5 - w * 0.0168980;
        const double v = (b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362) * 0.033;
        b6 = w * 0.115926;
        out[i * kChannels + c] =
            static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0, 1.0) * 32767));
      }
    }
    return out;
  }();
  return pcm;
}

std::filesystem::path g_folder;

// A private temporary folder for the WAV files, made once.
const std::filesystem::path& bench_folder() {
  static const std::filesystem::path dir = [] {
    auto d =
        std::filesystem::temp_directory_path() / ("orv-pitch-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    g_folder = d;
    return d;
  }();
  return dir;
}

// `pcm` as a 16-bit PCM WAV file.
void write_wav(const std::filesystem::path& file, const std::vector<std::int16_t>& pcm) {
  {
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
  }
}

const std::filesystem::path& song_wav() {
  static const std::filesystem::path path = [] {
    auto file = bench_folder() / "song.wav";
    write_wav(file, song_pcm());
    return file;
  }();
  return path;
}

const std::filesystem::path& pink_wav() {
  static const std::filesystem::path path = [] {
    auto file = bench_folder() / "pink.wav";
    write_wav(file, pink_pcm());
    return file;
  }();
  return path;
}

std::uint32_t get_le(const std::string& bytes, std::size_t at, int count) {
  std::uint32_t v = 0;
  for (int i = count - 1; i >= 0; --i)
    v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return v;
}

// The interleaved samples of a 16-bit PCM or 32-bit float WAV file (as the tools write them),
// or nothing when the file is not one of those.
std::vector<float> read_wav(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
    return {};
  std::uint32_t format = 0, bits = 0;
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id = bytes.substr(at, 4);
    const std::size_t size = get_le(bytes, at + 4, 4);
    const std::size_t body = at + 8;
    if (body + size > bytes.size()) return {};
    if (id == "fmt " && size >= 16) {
      format = get_le(bytes, body, 2);
      bits = get_le(bytes, body + 14, 2);
      if (format == 0xfffe && size >= 26) format = get_le(bytes, body + 24, 2);  // extensible
    } else if (id == "data") {
      std::vector<float> out;
      if (format == 1 && bits == 16) {
        for (std::size_t i = 0; i + 1 < size; i += 2)
          out.push_back(static_cast<float>(static_cast<std::int16_t>(get_le(bytes, body + i, 2))) *
                        3.0517578125e-05f);
      } else if (format == 3 && bits == 32) {
        out.resize(size / 4);
        std::memcpy(out.data(), bytes.data() + body, out.size() * 4);
      }
      return out;
    }
    at = body + size + (size & 1);
  }
  return {};
}

// The RMS of interleaved stereo samples without their first and last half second.
double trimmed_rms(const float* samples, std::size_t count) {
  const std::size_t edge = static_cast<std::size_t>(kRate / 2) * kChannels;
  if (count <= 2 * edge) return 0.0;
  double sum = 0.0;
  for (std::size_t i = edge; i < count - edge; ++i) sum += double{samples[i]} * samples[i];
  return std::sqrt(sum / static_cast<double>(count - 2 * edge));
}

double pink_rms() {
  std::vector<float> in(pink_pcm().size());
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = pink_pcm()[i] * 3.0517578125e-05f;
  return trimmed_rms(in.data(), in.size());
}

void report_level(benchmark::State& state, double out_rms) {
  state.counters["level_db"] = 20.0 * std::log10(out_rms / pink_rms());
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

void BM_StageLevel(benchmark::State& state, float pitch, float tempo) {
  std::vector<float> out;
  for (auto _ : state) {
    orv::playback::PitchTempoStage stage(std::make_unique<PcmSource>(pink_pcm()), pitch, tempo);
    std::vector<float> buffer(4096);
    out.clear();
    while (std::size_t n = stage.read(buffer.data(), buffer.size()))
      out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
  }
  report_level(state, trimmed_rms(out.data(), out.size()));
}

void BM_ToolLevel(benchmark::State& state, const char* tool, const std::string& arguments) {
  if (!have_tool(tool)) {
    state.SkipWithError((std::string(tool) + " is not installed").c_str());
    return;
  }
  const auto in = pink_wav();
  const auto out = in.parent_path() / (std::string(tool) + "-pink.wav");
  std::string command = std::string(tool) + " " + arguments + " >/dev/null 2>&1";
  command.replace(command.find("IN"), 2, "'" + in.string() + "'");
  command.replace(command.find("OUT"), 3, "'" + out.string() + "'");
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError(("failed: " + command).c_str());
      return;
    }
  }
  const auto samples = read_wav(out);
  std::filesystem::remove(out);
  if (samples.empty()) {
    state.SkipWithError(("unreadable output of " + std::string(tool)).c_str());
    return;
  }
  report_level(state, trimmed_rms(samples.data(), samples.size()));
}

void cleanup() {
  if (g_folder.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(g_folder, ec);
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

BENCHMARK_CAPTURE(BM_StageLevel, pitch_plus2, 2.0f, 1.0f)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_ToolLevel, rubberband_pitch_plus2, "rubberband", "-p 2 IN OUT")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_ToolLevel, soundstretch_pitch_plus2, "soundstretch", "IN OUT -pitch=2")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_StageLevel, tempo_1_1, 0.0f, 1.1f)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_ToolLevel, rubberband_tempo_1_1, "rubberband", "-T 1.1 IN OUT")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_ToolLevel, soundstretch_tempo_1_1, "soundstretch", "IN OUT -tempo=+10")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  cleanup();
  return 0;
}
