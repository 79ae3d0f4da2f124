// The key and tempo stage against the `rubberband` and `soundstretch` command-line tools, at the
// work a singer asks for most: key +2 semitones and tempo 1.1 together, on a 3-minute stereo
// song (a chord with vibrato and a swell, a bass line, a little noise).
//
//   BM_KeyAndTempoWholeProcess  each iteration runs, in turn, our own render (pitch_tempo_render,
//       beside this program, which links only the player's library: the program's decoder reads
//       the WAV, the player's chain converts it, the stage changes it, a 16-bit WAV is written),
//       soundstretch and rubberband on the same file, so
//       that a busy machine weighs on all three alike. Counters, per tool: wall seconds and CPU
//       seconds of its processes (medians; `_s`, `_cpu_s`), anchor / ours for both (above 1: ours
//       is faster), the output's level against the input's (level_db, the first and last half
//       second left out) and the tempo error (how far the output's length is from the input's
//       divided by the tempo, in per cent). `ours_start_s` and `ours_start_cpu_s`: the same
//       program started with nothing to do (the loading of its libraries, FFmpeg's among them, and
//       its exit), in the same turns: what the whole-process figure holds besides the work.
//   BM_KeyAndTempoInProcess  the same work on the song in memory, in turn: our stage as the
//       player feeds it (the decoded 16-bit samples through the player's conversion) and pulls it,
//       and the libraries under the two tools (SoundTouch with soundstretch's settings, Rubber Band
//       offline as the rubberband tool runs it), each fed the 16-bit samples converted block by
//       block and measured as its output passes. The same counters, and for ours x_realtime
//       (seconds of song per second) and rtf (its inverse). The iteration's time is ours.
//   BM_PinkNoiseLevel  the level change of all three on 30 s of stereo pink noise over the
//       audible band, for the key and the tempo apart and together. (Pink noise filtered from
//       white alone puts a third of its power below 11 Hz, which no loudspeaker plays and no
//       vocoder frame of 23 ms can follow: the noise is high-passed at 20 Hz.)
// Tools that are not installed (or libraries not built in) are reported as missing in the label.
#include <benchmark/benchmark.h>
#include <rubberband/RubberBandStretcher.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#ifdef ORV_HAVE_SOUNDTOUCH
#include <SoundTouch.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "playback/decode.hpp"
#include "playback/output/sample_source.hpp"
#include "playback/pitch_tempo.hpp"
#include "playback/player_chain.hpp"
#include "wav_header.hpp"

namespace {

constexpr int kRate = 44100;
constexpr int kChannels = 2;
constexpr double kSeconds = 180.0;
constexpr float kPitch = 2.0f;
constexpr float kTempo = 1.1f;
constexpr float kPcmScale = 3.0517578125e-05f;  // 2^-15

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

// 30 s of stereo pink noise (white noise through Paul Kellet's filter, then two second-order
// high-passes at 20 Hz), independent on the two channels, at about -20 dBFS RMS.
const std::vector<std::int16_t>& pink_pcm() {
  static const std::vector<std::int16_t> pcm = [] {
    const std::size_t frames = 30 * kRate;
    std::vector<std::int16_t> out(frames * kChannels);
    std::mt19937 rng(3);
    std::normal_distribution<double> white(0.0, 1.0);
    const double w0 = 2 * std::numbers::pi * 20.0 / kRate;
    const double alpha = std::sin(w0) / std::sqrt(2.0);
    const double cw = std::cos(w0);
    for (int c = 0; c < kChannels; ++c) {
      double b[7] = {};
      double x1[2] = {}, x2[2] = {}, y1[2] = {}, y2[2] = {};
      for (std::size_t i = 0; i < frames; ++i) {
        const double w = white(rng);
        b[0] = 0.99886 * b[0] + w * 0.0555179;
        b[1] = 0.99332 * b[1] + w * 0.0750759;
        b[2] = 0.96900 * b[2] + w * 0.1538520;
        b[3] = 0.86650 * b[3] + w * 0.3104856;
        b[4] = 0.55000 * b[4] + w * 0.5329522;
        b[5] = -0.7616 * b[5] - w * 0.0168980;
        double v = (b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + w * 0.5362) * 0.033;
        b[6] = w * 0.115926;
        for (int s = 0; s < 2; ++s) {
          const double y = ((1 + cw) / 2 * v - (1 + cw) * x1[s] + (1 + cw) / 2 * x2[s] +
                            2 * cw * y1[s] - (1 - alpha) * y2[s]) /
                           (1 + alpha);
          x2[s] = x1[s];
          x1[s] = v;
          y2[s] = y1[s];
          y1[s] = y;
          v = y;
        }
        out[i * kChannels + c] =
            static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0, 1.0) * 32767));
      }
    }
    return out;
  }();
  return pcm;
}

void write_wav(const std::filesystem::path& file, const std::vector<std::int16_t>& pcm) {
  std::FILE* out = std::fopen(file.c_str(), "wb");
  if (out == nullptr) return;
  orv::bench::put_wav_header(out, kChannels, kRate, static_cast<std::uint32_t>(pcm.size() * 2));
  std::fwrite(pcm.data(), 2, pcm.size(), out);
  std::fclose(out);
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
                        kPcmScale);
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

double trimmed_rms(const std::vector<std::int16_t>& pcm) {
  const std::size_t edge = static_cast<std::size_t>(kRate / 2) * kChannels;
  if (pcm.size() <= 2 * edge) return 0.0;
  double sum = 0.0;
  for (std::size_t i = edge; i < pcm.size() - edge; ++i) {
    const double v = pcm[i] * double{kPcmScale};
    sum += v * v;
  }
  return std::sqrt(sum / static_cast<double>(pcm.size() - 2 * edge));
}

// Output against input: the level in dB and the tempo error in per cent (positive: too fast).
struct Outcome {
  double level_db = 0.0;
  double tempo_error_pct = 0.0;
};

Outcome outcome(const std::vector<std::int16_t>& input, double output_rms, std::size_t count,
                float tempo) {
  Outcome o;
  o.level_db = 20.0 * std::log10(output_rms / trimmed_rms(input));
  const double expected = static_cast<double>(input.size()) / tempo;
  o.tempo_error_pct = (expected / static_cast<double>(count) - 1.0) * 100.0;
  return o;
}

Outcome outcome(const std::vector<std::int16_t>& input, const float* out, std::size_t count,
                float tempo) {
  return outcome(input, trimmed_rms(out, count), count, tempo);
}

// The trimmed RMS of samples that arrive in blocks, kept as they pass: the sum of the squares
// from the first half second on, less the last half second's, which a ring holds (no more is
// kept, and the per-sample work is a sum and a copy).
class StreamingRms {
 public:
  void add(const float* samples, std::size_t n) {
    const std::size_t skip = count_ < edge_ ? std::min(n, edge_ - count_) : 0;
    sum_ += squares(samples + skip, n - skip);
    for (std::size_t done = 0; done < n;) {
      const std::size_t part = std::min(n - done, edge_ - at_);
      std::memcpy(ring_.data() + at_, samples + done, part * sizeof(float));
      done += part;
      at_ = at_ + part == edge_ ? 0 : at_ + part;
    }
    count_ += n;
  }
  std::size_t count() const { return count_; }
  double rms() const {
    if (count_ <= 2 * edge_) return 0.0;
    const double tail = squares(ring_.data(), ring_.size());
    return std::sqrt((sum_ - tail) / static_cast<double>(count_ - 2 * edge_));
  }

 private:
  static double squares(const float* samples, std::size_t n) {
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) sum += double{samples[i]} * samples[i];
    return sum;
  }

  std::size_t edge_ = static_cast<std::size_t>(kRate / 2) * kChannels;
  std::vector<float> ring_ = std::vector<float>(edge_, 0.0f);
  std::size_t at_ = 0;
  std::size_t count_ = 0;
  double sum_ = 0.0;
};

// The decoded song in memory as the player's decoder hands it out: 16-bit samples, at most one
// MP3 frame (1152 frames) a read, without copying the song.
class DecodedSong final : public orv::playback::AudioSource {
 public:
  explicit DecodedSong(const std::vector<std::int16_t>& pcm) : pcm_(pcm) {}
  std::uint16_t channels() const override { return kChannels; }
  std::uint32_t sample_rate() const override { return kRate; }
  std::optional<double> total_duration() const override { return std::nullopt; }
  std::size_t read(std::span<std::int16_t> out) override {
    constexpr std::size_t kPacket = 1152 * kChannels;
    const std::size_t n = std::min({out.size(), kPacket, pcm_.size() - pos_});
    std::memcpy(out.data(), pcm_.data() + pos_, n * sizeof(std::int16_t));
    pos_ += n;
    return n;
  }

 private:
  const std::vector<std::int16_t>& pcm_;
  std::size_t pos_ = 0;
};

// The stage's output pulled as the player's sink pulls it, a block at a time, and measured on the
// way: the song's output is not kept (what a few hundred megabytes of stored samples would cost
// has nothing to do with the stage).
StreamingRms stage_output(const std::vector<std::int16_t>& pcm, float pitch, float tempo) {
  orv::playback::PitchTempoStage stage(
      std::make_unique<orv::playback::Pcm16Source>(std::make_unique<DecodedSong>(pcm)), pitch,
      tempo);
  StreamingRms measured;
  std::vector<float> buffer(4096);
  while (std::size_t n = stage.read(buffer.data(), buffer.size())) measured.add(buffer.data(), n);
  return measured;
}

// The song's samples from `at` on, `frames` of them, as floats: interleaved, or planar into
// `planes`.
void convert_block(const std::vector<std::int16_t>& pcm, std::size_t at, std::size_t frames,
                   float* interleaved) {
  for (std::size_t i = 0; i < frames * kChannels; ++i)
    interleaved[i] = static_cast<float>(pcm[at + i]) * kPcmScale;
}

void convert_planar(const std::vector<std::int16_t>& pcm, std::size_t at, std::size_t frames,
                    std::vector<float>* planes) {
  for (std::size_t f = 0; f < frames; ++f) {
    for (int c = 0; c < kChannels; ++c)
      planes[c][f] =
          static_cast<float>(pcm[at + f * kChannels + static_cast<std::size_t>(c)]) * kPcmScale;
  }
}

#ifdef ORV_HAVE_SOUNDTOUCH
// SoundTouch as soundstretch drives it: its default settings (anti-alias filter on, full seek),
// blocks of 6720 samples in, everything it has ready out after each, then a flush.
StreamingRms soundtouch_output(const std::vector<std::int16_t>& pcm, float pitch, float tempo) {
  soundtouch::SoundTouch st;
  st.setSampleRate(kRate);
  st.setChannels(kChannels);
  st.setTempo(tempo);
  st.setPitchSemiTones(pitch);
  st.setSetting(SETTING_USE_QUICKSEEK, 0);
  st.setSetting(SETTING_USE_AA_FILTER, 1);
  constexpr std::size_t kFrames = 3360;
  std::vector<float> in(kFrames * kChannels);
  std::vector<float> out(kFrames * kChannels);
  StreamingRms measured;
  const auto drain = [&] {
    while (const unsigned got = st.receiveSamples(out.data(), kFrames))
      measured.add(out.data(), got * kChannels);
  };
  const std::size_t frames = pcm.size() / kChannels;
  for (std::size_t at = 0; at < frames; at += kFrames) {
    const std::size_t n = std::min(kFrames, frames - at);
    convert_block(pcm, at * kChannels, n, in.data());
    st.putSamples(in.data(), static_cast<unsigned>(n));
    drain();
  }
  st.flush();
  drain();
  return measured;
}
#endif

// Rubber Band as the rubberband tool runs it: the R2 engine offline with its default options, a
// study pass over the whole input, then the processing pass, taking out what is ready as it goes
// (and waiting a little while its threads finish the last of it).
StreamingRms rubberband_output(const std::vector<std::int16_t>& pcm, float pitch, float tempo) {
  using RubberBand::RubberBandStretcher;
  const std::size_t frames = pcm.size() / kChannels;
  RubberBandStretcher rb(kRate, kChannels, RubberBandStretcher::OptionProcessOffline,
                         1.0 / static_cast<double>(tempo), std::exp2(pitch / 12.0));
  constexpr std::size_t kFrames = 1024;
  rb.setExpectedInputDuration(frames);
  rb.setMaxProcessSize(kFrames);
  std::vector<float> planes[kChannels];
  std::vector<float> outs[kChannels];
  for (int c = 0; c < kChannels; ++c) {
    planes[c].resize(kFrames);
    outs[c].resize(kFrames);
  }
  const float* in_ptrs[kChannels] = {planes[0].data(), planes[1].data()};
  float* out_ptrs[kChannels] = {outs[0].data(), outs[1].data()};
  std::vector<float> interleaved(kFrames * kChannels);
  for (std::size_t at = 0; at < frames; at += kFrames) {
    const std::size_t n = std::min(kFrames, frames - at);
    convert_planar(pcm, at * kChannels, n, planes);
    rb.study(in_ptrs, n, at + n >= frames);
  }
  StreamingRms measured;
  const auto drain = [&] {
    int available = 0;
    while ((available = rb.available()) > 0) {
      const std::size_t got = rb.retrieve(
          out_ptrs, std::min<std::size_t>(kFrames, static_cast<std::size_t>(available)));
      for (std::size_t f = 0; f < got; ++f) {
        for (int c = 0; c < kChannels; ++c) interleaved[f * kChannels + c] = outs[c][f];
      }
      measured.add(interleaved.data(), got * kChannels);
    }
    return available;
  };
  for (std::size_t at = 0; at < frames; at += kFrames) {
    const std::size_t n = std::min(kFrames, frames - at);
    convert_planar(pcm, at * kChannels, n, planes);
    rb.process(in_ptrs, n, at + n >= frames);
    drain();
  }
  while (drain() >= 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return measured;
}

std::filesystem::path g_folder;
std::string g_render;  // the render program, beside this one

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

bool have_tool(const char* name) {
  const std::string probe = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(probe.c_str()) == 0;
}

std::string quoted(const std::filesystem::path& p) {
  return "'" + p.string() + "'";
}

// One way to change key and tempo, from WAV file to WAV file.
struct Tool {
  std::string name;
  bool present;
  std::string (*command)(const std::filesystem::path& in, const std::filesystem::path& out,
                         float pitch, float tempo);
};

std::string ours(const std::filesystem::path& in, const std::filesystem::path& out, float pitch,
                 float tempo) {
  return "'" + g_render + "' " + quoted(in) + " " + quoted(out) + " " + std::to_string(pitch) +
         " " + std::to_string(tempo);
}

std::string soundstretch(const std::filesystem::path& in, const std::filesystem::path& out,
                         float pitch, float tempo) {
  // soundstretch takes the tempo as a change in per cent.
  return "soundstretch " + quoted(in) + " " + quoted(out) + " -pitch=" + std::to_string(pitch) +
         " -tempo=" + std::to_string((tempo - 1.0f) * 100.0f);
}

std::string rubberband(const std::filesystem::path& in, const std::filesystem::path& out,
                       float pitch, float tempo) {
  return "rubberband -p " + std::to_string(pitch) + " -T " + std::to_string(tempo) + " " +
         quoted(in) + " " + quoted(out);
}

// The render program started with nothing to do.
std::string ours_start() {
  return "'" + g_render + "' --start";
}

std::vector<Tool> tools() {
  return {{"ours", true, ours},
          {"soundstretch", have_tool("soundstretch"), soundstretch},
          {"rubberband", have_tool("rubberband"), rubberband}};
}

// What one run of a tool took: wall seconds, and the CPU seconds (user and system) of the
// processes it ran, which a busy machine sways less.
struct Took {
  double wall = -1.0;  // negative when the tool failed
  double cpu = 0.0;
};

double children_cpu() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

Took run_command(const std::string& command_line) {
  const std::string command = command_line + " >/dev/null 2>&1";
  const double cpu_before = children_cpu();
  const auto start = std::chrono::steady_clock::now();
  const int status = std::system(command.c_str());
  const auto end = std::chrono::steady_clock::now();
  Took took;
  if (status != 0) return took;
  took.wall = std::chrono::duration<double>(end - start).count();
  took.cpu = children_cpu() - cpu_before;
  return took;
}

Took run_tool(const Tool& tool, const std::filesystem::path& in, const std::filesystem::path& out,
              float pitch, float tempo) {
  return run_command(tool.command(in, out, pitch, tempo));
}

std::string missing_label(const std::vector<Tool>& all) {
  std::string label;
  for (const Tool& t : all) {
    if (!t.present) label += (label.empty() ? "" : ", ") + t.name + " missing";
  }
  return label;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void BM_KeyAndTempoWholeProcess(benchmark::State& state) {
  const auto all = tools();
  const auto& in = song_wav();
  std::vector<std::vector<double>> wall(all.size());
  std::vector<std::vector<double>> cpu(all.size());
  std::vector<double> start_wall;
  std::vector<double> start_cpu;
  for (auto _ : state) {
    for (std::size_t t = 0; t < all.size(); ++t) {
      if (!all[t].present) continue;
      const Took took =
          run_tool(all[t], in, bench_folder() / (all[t].name + ".wav"), kPitch, kTempo);
      if (took.wall < 0.0) {
        state.SkipWithError((all[t].name + " failed").c_str());
        return;
      }
      wall[t].push_back(took.wall);
      cpu[t].push_back(took.cpu);
    }
    const Took start = run_command(ours_start());
    if (start.wall < 0.0) {
      state.SkipWithError("ours --start failed");
      return;
    }
    start_wall.push_back(start.wall);
    start_cpu.push_back(start.cpu);
  }
  const double our_wall = median(wall[0]);
  const double our_cpu = median(cpu[0]);
  state.counters["ours_start_s"] = median(start_wall);
  state.counters["ours_start_cpu_s"] = median(start_cpu);
  for (std::size_t t = 0; t < all.size(); ++t) {
    if (!all[t].present) continue;
    const std::string& name = all[t].name;
    state.counters[name + "_s"] = median(wall[t]);
    state.counters[name + "_cpu_s"] = median(cpu[t]);
    if (t > 0) {
      state.counters[name + "_over_ours"] = median(wall[t]) / our_wall;
      state.counters[name + "_cpu_over_ours"] = median(cpu[t]) / our_cpu;
    }
    const auto out_path = bench_folder() / (name + ".wav");
    const auto samples = read_wav(out_path);
    std::filesystem::remove(out_path);
    if (samples.empty()) continue;
    const Outcome o = outcome(song_pcm(), samples.data(), samples.size(), kTempo);
    state.counters[name + "_level_db"] = o.level_db;
    state.counters[name + "_tempo_error_pct"] = o.tempo_error_pct;
  }
  state.SetLabel(missing_label(all));
}

// One way to change key and tempo on the song in memory.
struct InProcessTool {
  std::string name;
  bool present;
  StreamingRms (*run)(const std::vector<std::int16_t>& pcm, float pitch, float tempo);
};

std::vector<InProcessTool> in_process_tools() {
#ifdef ORV_HAVE_SOUNDTOUCH
  const InProcessTool soundtouch{"soundstretch", true, soundtouch_output};
#else
  const InProcessTool soundtouch{"soundstretch", false, nullptr};
#endif
  return {{"ours", true, stage_output}, soundtouch, {"rubberband", true, rubberband_output}};
}

double process_cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void BM_KeyAndTempoInProcess(benchmark::State& state) {
  const auto& pcm = song_pcm();
  const auto all = in_process_tools();
  std::vector<std::vector<double>> wall(all.size());
  std::vector<std::vector<double>> cpu(all.size());
  std::vector<StreamingRms> outputs(all.size());
  for (auto _ : state) {
    for (std::size_t t = 0; t < all.size(); ++t) {
      if (!all[t].present) continue;
      const double cpu_before = process_cpu_seconds();
      const auto start = std::chrono::steady_clock::now();
      outputs[t] = all[t].run(pcm, kPitch, kTempo);
      const auto end = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(outputs[t]);
      wall[t].push_back(std::chrono::duration<double>(end - start).count());
      cpu[t].push_back(process_cpu_seconds() - cpu_before);
    }
    state.SetIterationTime(wall[0].back());
  }
  const double our_wall = median(wall[0]);
  const double our_cpu = median(cpu[0]);
  state.counters["x_realtime"] = kSeconds / our_wall;
  state.counters["rtf"] = our_wall / kSeconds;
  std::string label;
  for (std::size_t t = 0; t < all.size(); ++t) {
    const std::string& name = all[t].name;
    if (!all[t].present) {
      label += (label.empty() ? "" : ", ") + name + " missing";
      continue;
    }
    state.counters[name + "_s"] = median(wall[t]);
    state.counters[name + "_cpu_s"] = median(cpu[t]);
    if (t > 0) {
      state.counters[name + "_over_ours"] = median(wall[t]) / our_wall;
      state.counters[name + "_cpu_over_ours"] = median(cpu[t]) / our_cpu;
    }
    const Outcome o = outcome(pcm, outputs[t].rms(), outputs[t].count(), kTempo);
    state.counters[name + "_level_db"] = o.level_db;
    state.counters[name + "_tempo_error_pct"] = o.tempo_error_pct;
  }
  state.SetLabel(label);
}

void BM_PinkNoiseLevel(benchmark::State& state, float pitch, float tempo) {
  const auto all = tools();
  const auto& in = pink_wav();
  StreamingRms ours_in_process;
  for (auto _ : state) ours_in_process = stage_output(pink_pcm(), pitch, tempo);
  const Outcome mine = outcome(pink_pcm(), ours_in_process.rms(), ours_in_process.count(), tempo);
  state.counters["ours_level_db"] = mine.level_db;
  for (std::size_t t = 1; t < all.size(); ++t) {
    if (!all[t].present) continue;
    const auto out_path = bench_folder() / (all[t].name + "-pink.wav");
    if (run_tool(all[t], in, out_path, pitch, tempo).wall < 0.0) {
      state.SkipWithError((all[t].name + " failed").c_str());
      return;
    }
    const auto samples = read_wav(out_path);
    std::filesystem::remove(out_path);
    if (samples.empty()) continue;
    state.counters[all[t].name + "_level_db"] =
        outcome(pink_pcm(), samples.data(), samples.size(), tempo).level_db;
  }
  state.SetLabel(missing_label(all));
}

void cleanup() {
  if (g_folder.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(g_folder, ec);
}

}  // namespace

BENCHMARK(BM_KeyAndTempoWholeProcess)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_KeyAndTempoInProcess)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK_CAPTURE(BM_PinkNoiseLevel, key_plus2, 2.0f, 1.0f)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_PinkNoiseLevel, tempo_1_1, 0.0f, 1.1f)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_PinkNoiseLevel, key_plus2_tempo_1_1, 2.0f, 1.1f)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

int main(int argc, char** argv) {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (self.empty()) self = argv[0];
  g_render = (self.parent_path() / "pitch_tempo_render").string();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  cleanup();
  return 0;
}
