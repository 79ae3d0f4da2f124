#include "playback/polyphase_resampler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace orv::playback {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Resamples planar channels, pushing `chunk` frames at a time; interleaved output.
std::vector<float> resample(const std::vector<std::vector<float>>& input, double step,
                            std::size_t chunk) {
  const auto channels = static_cast<std::uint16_t>(input.size());
  PolyphaseResampler r(step, channels, chunk);
  std::vector<float> out;
  std::vector<float> buffer(4096 * channels);
  const auto drain = [&] {
    while (std::size_t n = r.pull(buffer.data(), 4096))
      out.insert(out.end(), buffer.begin(),
                 buffer.begin() + static_cast<std::ptrdiff_t>(n * channels));
  };
  const std::size_t frames = input[0].size();
  for (std::size_t at = 0; at < frames; at += chunk) {
    const std::size_t n = std::min(chunk, frames - at);
    for (std::uint16_t c = 0; c < channels; ++c)
      std::copy_n(input[c].begin() + static_cast<std::ptrdiff_t>(at), n, r.input(c));
    r.commit(n);
    drain();
  }
  r.finish();
  drain();
  return out;
}

std::vector<float> sine(std::size_t frames, double cycles_per_sample, double amplitude = 0.5) {
  std::vector<float> s(frames);
  for (std::size_t i = 0; i < frames; ++i)
    s[i] = static_cast<float>(amplitude * std::sin(kTwoPi * cycles_per_sample * i));
  return s;
}

// The amplitude of one frequency (cycles per sample) in channel `c` of `channels` (Goertzel).
double level(const std::vector<float>& s, std::uint16_t channels, std::uint16_t c, double f,
             std::size_t from, std::size_t to) {
  const double w = kTwoPi * f;
  double s1 = 0, s2 = 0;
  for (std::size_t i = from; i < to; ++i) {
    const double v = s[i * channels + c] + 2 * std::cos(w) * s1 - s2;
    s2 = s1;
    s1 = v;
  }
  const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
  return 2 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(to - from);
}

// Over the key range and beyond: every output frame that lies within the input comes out (and no
// more), a tone keeps its level and moves by exactly the step, and when the step is below 1 the
// input's image above half its rate is gone.
TEST(PolyphaseResampler, MovesATonePreciselyAndKeepsItsLevel) {
  const double steps[] = {0.70710678, 0.89089872, 1.05946309, 1.12246205, 1.41421356, 2.5};
  const std::size_t frames = 88200;
  for (double step : steps) {
    SCOPED_TRACE(step);
    // A low tone on one channel, one near the top of the band kept on the other.
    PolyphaseResampler probe(step, 1, 1);
    const double low = 0.01;
    const double high = probe.passband() * 0.95;
    const auto out = resample({sine(frames, low), sine(frames, high)}, step, 256);
    ASSERT_EQ(out.size() / 2, static_cast<std::size_t>(std::ceil(frames / step)));
    const std::size_t from = 200;
    const std::size_t to = out.size() / 2 - 200;
    EXPECT_NEAR(level(out, 2, 0, low * step, from, to), 0.5, 0.5 * 0.002);
    EXPECT_NEAR(level(out, 2, 1, high * step, from, to), 0.5, 0.5 * 0.002);
    if (step < 1.0) {
      EXPECT_LT(level(out, 2, 1, (1.0 - high) * step, from, to), 0.5 * 1e-3);  // -60 dB
    }
    // The tone's phase near the end is where the step puts it: the step holds to
    // far better than a hundredth of a cent.
    const std::size_t at = out.size() / 2 - 500;
    const double x = static_cast<double>(at) * step;
    EXPECT_NEAR(out[at * 2], 0.5 * std::sin(kTwoPi * low * x), 2e-3);
  }
}

TEST(PolyphaseResampler, ConstantsPassAndChunksDoNotMatter) {
  const std::vector<float> ones(20000, 0.25f);
  const auto out = resample({ones}, 1.12246205, 97);
  const std::size_t half = PolyphaseResampler(1.12246205, 1, 1).taps() / 2;
  for (std::size_t i = half; i + half < out.size(); ++i) ASSERT_NEAR(out[i], 0.25f, 1e-6f) << i;

  const auto music = sine(30000, 0.0371);
  EXPECT_EQ(resample({music, music}, 0.8, 256), resample({music, music}, 0.8, 1));
  EXPECT_EQ(resample({music}, 1.5, 256), resample({music}, 1.5, 100));
}

}  // namespace
}  // namespace orv::playback
