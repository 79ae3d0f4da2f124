// The vocoder's frames: two channels through one complex transform against each alone, and the
// per-bin helpers against libm.
#include "playback/phase_vocoder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

#include "playback/vocoder_math.hpp"

namespace orv::playback {
namespace {

// A chord with vibrato, noise, or silence and then a tone: 128 * 48 + 1024 samples.
std::vector<float> signal(int kind) {
  std::vector<float> s(256 * 24 + 1024, 0.0f);
  std::mt19937 rng(11 + kind);
  std::normal_distribution<float> noise(0.0f, 0.3f);
  for (std::size_t i = 0; i < s.size(); ++i) {
    const double t = static_cast<double>(i) / 44100.0;
    if (kind == 0) {
      s[i] = static_cast<float>(
          0.3 * std::sin(2 * std::numbers::pi * (220 + 3 * std::sin(30 * t)) * t) +
          0.2 * std::sin(2 * std::numbers::pi * 329.63 * t));
    } else if (kind == 1) {
      s[i] = noise(rng);
    } else if (i >= 2500) {
      s[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000.0 * t));
    }
  }
  return s;
}

// Channels that share a complex transform come out as each would alone, frame after frame, with
// any spacing and band: each channel's real frame is the real or the imaginary part of the pair,
// and nothing of one leaks into the other. (The third channel goes through the real transforms.)
TEST(PhaseVocoder, PairedChannelsMatchEachAlone) {
  struct Hops {
    std::size_t analysis, synthesis, band;
  };
  const Hops hops[] = {{256, 256, kVocoderBins}, {251, 256, 410}, {256, 131, 460}, {97, 256, 300}};
  const std::vector<float> inputs[] = {signal(0), signal(1), signal(2)};
  for (const auto& h : hops) {
    SCOPED_TRACE(::testing::Message() << h.analysis << " / " << h.synthesis << " band " << h.band);
    std::vector<VocoderChannel> together(3);
    std::vector<VocoderChannel> alone(3);
    VocoderTransforms transforms;
    for (std::size_t frame = 0; frame < 20; ++frame) {
      for (std::size_t c = 0; c < 3; ++c) {
        const float* fresh = inputs[c].data() + frame * h.analysis;
        vocoder_push(together[c], fresh, 1, h.analysis);
        vocoder_push(alone[c], fresh, 1, h.analysis);
      }
      const float energy =
          vocoder_frames(together.data(), 3, transforms, h.analysis, h.synthesis, h.band);
      float energies = 0.0f;
      for (std::size_t c = 0; c < 3; ++c) {
        energies += vocoder_frames(&alone[c], 1, transforms, h.analysis, h.synthesis, h.band);
      }
      ASSERT_NEAR(energy, energies, 1e-4f * energies + 1e-12f);
      for (std::size_t c = 0; c < 3; ++c) {
        const float* got = together[c].accumulator.data();
        const float* want = alone[c].accumulator.data();
        float top = 1e-6f;
        for (std::size_t n = 0; n < kVocoderFrame; ++n) top = std::max(top, std::fabs(want[n]));
        for (std::size_t n = 0; n < kVocoderFrame; ++n)
          ASSERT_NEAR(got[n], want[n], 2e-4f * top) << "channel " << c << " frame " << frame;
        together[c].accumulator.advance(h.synthesis);
        alone[c].accumulator.advance(h.synthesis);
      }
    }
  }
}

TEST(VocoderMath, ArctangentIsWithinHalfAMicroradianOfLibm) {
  const std::pair<float, float> signed_zeros[] = {{0.0f, 0.0f},   {0.0f, -0.0f}, {-0.0f, 0.0f},
                                                  {-0.0f, -0.0f}, {0.0f, -3.0f}, {-0.0f, -3.0f}};
  for (const auto& [y, x] : signed_zeros) {
    const float got = vocoder_math::atan2(y, x);
    const float want = std::atan2(y, x);
    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << y << ", " << x;
  }
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::uniform_real_distribution<float> scale(-40.0f, 20.0f);
  for (int i = 0; i < 1000000; ++i) {
    const float y = unit(rng) * std::exp2(scale(rng));
    const float x = i % 3 == 0 ? y * (1.0f + 1e-3f * unit(rng)) : unit(rng) * std::exp2(scale(rng));
    ASSERT_NEAR(vocoder_math::atan2(y, x), std::atan2(y, x), 5e-7f) << y << ", " << x;
  }
}

TEST(VocoderMath, SineAndCosineAreWithinTwoTenthsOfAMicroOfLibm) {
  std::vector<float> xs = {0.0f, -0.0f, std::numbers::pi_v<float>, -std::numbers::pi_v<float>};
  for (int quarter = -40; quarter <= 40; ++quarter) {  // both sides of every quarter turn
    const float at = static_cast<float>(quarter) * std::numbers::pi_v<float> / 2.0f;
    xs.push_back(std::nextafter(at, -1e9f));
    xs.push_back(at);
    xs.push_back(std::nextafter(at, 1e9f));
  }
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> any(-200.0f, 200.0f);
  for (int i = 0; i < 1000000; ++i) xs.push_back(any(rng));
  for (float x : xs) {
    float s = 0.0f;
    float c = 0.0f;
    vocoder_math::sin_cos(x, s, c);
    ASSERT_NEAR(s, std::sin(static_cast<double>(x)), 2e-7) << x;
    ASSERT_NEAR(c, std::cos(static_cast<double>(x)), 2e-7) << x;
  }
}

}  // namespace
}  // namespace orv::playback
