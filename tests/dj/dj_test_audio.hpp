#pragma once
// Generated audio for the DJ tests: sines, noise, click tracks, chords, and WAV files.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "dj/engine/commands.hpp"
#include "dj/source/decoded_track.hpp"

namespace orv::dj::testing {

inline std::vector<float> stereo_sine(double freq, double amp, std::uint32_t rate, double secs) {
  const auto frames = static_cast<std::size_t>(secs * rate);
  std::vector<float> s(2 * frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const auto v = static_cast<float>(amp * std::sin(2.0 * std::numbers::pi * freq * i / rate));
    s[2 * i] = s[2 * i + 1] = v;
  }
  return s;
}

inline std::vector<float> stereo_noise(double amp, std::uint32_t rate, double secs,
                                       unsigned seed = 7) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  const auto frames = static_cast<std::size_t>(secs * rate);
  std::vector<float> s(2 * frames);
  for (auto& v : s) v = static_cast<float>(amp) * dist(gen);
  return s;
}

// A mono click track: a short decaying 2 kHz burst on every beat, quiet noise between.
inline std::vector<float> click_track(double bpm, std::uint32_t rate, double secs,
                                      double first_beat = 0.1) {
  const auto n = static_cast<std::size_t>(secs * rate);
  std::vector<float> s(n);
  std::mt19937 gen(3);
  std::uniform_real_distribution<float> dist(-0.003f, 0.003f);
  for (auto& v : s) v = dist(gen);
  const double interval = 60.0 / bpm;
  const auto burst = static_cast<std::size_t>(0.03 * rate);
  for (double t = first_beat; t < secs; t += interval) {
    const auto at = static_cast<std::size_t>(t * rate);
    for (std::size_t k = 0; k < burst && at + k < n; ++k) {
      const double env = std::exp(-static_cast<double>(k) / (0.006 * rate));
      s[at + k] +=
          static_cast<float>(0.8 * env * std::sin(2.0 * std::numbers::pi * 2000.0 * k / rate));
    }
  }
  return s;
}

// Music-like stereo audio for fingerprints: a tone pair that changes every half second over
// quiet noise; different seeds give different tunes.
inline std::vector<float> stereo_melody(std::uint32_t rate, double secs, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> noise(-1.0, 1.0);
  const auto frames = static_cast<std::size_t>(secs * rate);
  std::vector<float> out(2 * frames);
  double freq = 220.0;
  for (std::size_t i = 0; i < frames; ++i) {
    if (i % (rate / 2) == 0) freq = 200.0 + static_cast<double>(gen() % 2000);
    const double t = static_cast<double>(i) / rate;
    const double v = 0.4 * std::sin(2 * std::numbers::pi * freq * t) +
                     0.2 * std::sin(3 * std::numbers::pi * freq * t) + 0.05 * noise(gen);
    out[2 * i] = out[2 * i + 1] = static_cast<float>(v);
  }
  return out;
}

// The same kind of tune with channels that differ: the tone at full and at half level, each
// channel over its own noise, so the two channels' mean falls between sample values.
inline std::vector<float> wide_stereo_melody(std::uint32_t rate, double secs, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> noise(-1.0, 1.0);
  const auto frames = static_cast<std::size_t>(secs * rate);
  std::vector<float> out(2 * frames);
  double freq = 300.0;
  for (std::size_t i = 0; i < frames; ++i) {
    if (i % (rate / 2) == 0) freq = 200.0 + static_cast<double>(gen() % 2000);
    const double t = static_cast<double>(i) / rate;
    const double tone = 0.3 * std::sin(2 * std::numbers::pi * freq * t);
    out[2 * i] = static_cast<float>(tone + 0.2 * noise(gen));
    out[2 * i + 1] = static_cast<float>(0.5 * tone + 0.2 * noise(gen));
  }
  return out;
}

inline std::vector<float> to_stereo(const std::vector<float>& mono) {
  std::vector<float> s(2 * mono.size());
  for (std::size_t i = 0; i < mono.size(); ++i) s[2 * i] = s[2 * i + 1] = mono[i];
  return s;
}

inline std::shared_ptr<const DecodedTrack> make_track(std::vector<float> stereo, std::uint32_t rate,
                                                      std::string path = "/music/track.wav") {
  auto t = std::make_shared<DecodedTrack>();
  t->path = std::move(path);
  t->samples = std::move(stereo);
  t->sample_rate = rate;
  return t;
}

inline std::shared_ptr<const DeckTrackInfo> make_info(
    std::string key, std::optional<double> anchor = std::nullopt,
    std::optional<double> interval = std::nullopt) {
  auto i = std::make_shared<DeckTrackInfo>();
  i->source_key = std::move(key);
  i->beat_anchor_secs = anchor;
  i->beat_interval_secs = interval;
  return i;
}

// Frequency of a (nearly) pure tone on the left channel: the strongest DFT bin between 50 Hz and
// 5 kHz in 5 Hz steps over the first 0.1 s (whose bins are wide enough for such steps to land on
// the tone's), then within 5 Hz of it in 0.1 Hz steps over the whole signal (robust against the
// small ripples a time stretcher leaves).
inline double tone_frequency(const std::vector<float>& stereo, std::uint32_t rate) {
  const std::size_t n = stereo.size() / 2;
  auto power = [&](double f, std::size_t frames) {
    double re = 0.0, im = 0.0;
    const double w = 2.0 * std::numbers::pi * f / rate;
    for (std::size_t i = 0; i < frames; ++i) {
      re += stereo[2 * i] * std::cos(w * i);
      im += stereo[2 * i] * std::sin(w * i);
    }
    return re * re + im * im;
  };
  const std::size_t head = std::min<std::size_t>(n, rate / 10);
  double best = 50.0, best_p = -1.0;
  for (double f = 50.0; f <= 5000.0; f += 5.0) {
    const double p = power(f, head);
    if (p > best_p) best_p = p, best = f;
  }
  const double lo = best - 5.0;
  best_p = -1.0;
  for (double f = lo; f <= lo + 10.0; f += 0.1) {
    const double p = power(f, n);
    if (p > best_p) best_p = p, best = f;
  }
  return best;
}

inline double rms_of(const float* x, std::size_t samples) {
  double sum = 0.0;
  for (std::size_t i = 0; i < samples; ++i) sum += static_cast<double>(x[i]) * x[i];
  return samples ? std::sqrt(sum / samples) : 0.0;
}

// A PCM WAV file (16-bit, or 32-bit float) with any channel count. `declared_frames` lets a test
// write a header that claims more audio than the file holds.
inline void write_wav(const std::filesystem::path& path, const std::vector<float>& interleaved,
                      std::uint16_t channels, std::uint32_t rate, bool float32 = false,
                      std::optional<std::uint64_t> declared_frames = std::nullopt) {
  std::ofstream f(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  const std::uint16_t bytes = float32 ? 4 : 2;
  const std::uint64_t frames = declared_frames.value_or(interleaved.size() / channels);
  const auto data_size = static_cast<std::uint32_t>(frames * channels * bytes);
  f.write("RIFF", 4);
  u32(36 + data_size);
  f.write("WAVEfmt ", 8);
  u32(16);
  u16(float32 ? 3 : 1);
  u16(channels);
  u32(rate);
  u32(rate * channels * bytes);
  u16(static_cast<std::uint16_t>(channels * bytes));
  u16(static_cast<std::uint16_t>(8 * bytes));
  f.write("data", 4);
  u32(data_size);
  for (float v : interleaved) {
    if (float32) {
      f.write(reinterpret_cast<const char*>(&v), 4);
    } else {
      const auto s = static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f));
      f.write(reinterpret_cast<const char*>(&s), 2);
    }
  }
}

// A fresh folder under the system temp dir, removed at the end of the test.
class TempDir {
 public:
  TempDir() {
    path_ = std::filesystem::temp_directory_path() /
            ("orv-dj-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  static int& counter() {
    static int c = 0;
    return c;
  }
  std::filesystem::path path_;
};

}  // namespace orv::dj::testing
