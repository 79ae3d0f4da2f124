#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "playback/output/buffer_source.hpp"
#include "playback/pitch_tempo.hpp"

namespace orv::playback {
namespace {

using output::BufferSource;

constexpr std::uint32_t kRate = 44100;

// A tone on every channel (or only on channel 0 with `only_first`), starting at `onset` frames.
std::vector<float> tone(std::size_t frames, std::uint16_t channels, double hz,
                        std::size_t onset = 0, bool only_first = false) {
  std::vector<float> out(frames * channels, 0.0f);
  for (std::size_t i = onset; i < frames; ++i) {
    const auto v = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * hz * i / kRate));
    for (std::uint16_t c = 0; c < channels; ++c) {
      if (!only_first || c == 0) out[i * channels + c] = v;
    }
  }
  return out;
}

std::vector<float> run(std::vector<float> input, std::uint16_t channels, float pitch, float tempo,
                       std::size_t read_size = 4096) {
  PitchTempoStage stage(std::make_unique<BufferSource>(std::move(input), channels, kRate), pitch,
                        tempo);
  std::vector<float> out;
  std::vector<float> buf(read_size);
  while (std::size_t n = stage.read(buf.data(), buf.size()))
    out.insert(out.end(), buf.begin(), buf.begin() + n);
  EXPECT_EQ(stage.read(buf.data(), buf.size()), 0u);  // ended for good
  return out;
}

// Channel `c` of the frames [from, to).
double rms(const std::vector<float>& s, std::uint16_t channels, std::size_t from, std::size_t to,
           std::uint16_t c = 0) {
  double sum = 0;
  for (std::size_t f = from; f < to; ++f) sum += s[f * channels + c] * s[f * channels + c];
  return std::sqrt(sum / static_cast<double>(to - from));
}

double zero_crossing_hz(const std::vector<float>& s, std::size_t from, std::size_t to) {
  int crossings = 0;
  for (std::size_t f = from + 1; f < to; ++f) {
    if ((s[f - 1] < 0) != (s[f] < 0)) ++crossings;
  }
  return crossings / 2.0 / (static_cast<double>(to - from) / kRate);
}

TEST(FastCos, ExactPointsAndAccuracy) {
  EXPECT_FLOAT_EQ(fast_cos(0.0f), 1.0f);
  EXPECT_FLOAT_EQ(fast_cos(std::numbers::pi_v<float>), -1.0f);
  EXPECT_NEAR(fast_cos(std::numbers::pi_v<float> / 2), 0.0f, 1e-6f);
  for (float x = -20.0f; x <= 20.0f; x += 0.01f)
    ASSERT_NEAR(fast_cos(x), std::cos(x), 0.0011f) << x;
}

TEST(VocoderWindows, HannWithZeroEndsAndUnitOverlapGain) {
  const auto& w = vocoder_analysis_window();
  ASSERT_EQ(w.size(), 1024u);
  EXPECT_NEAR(w[0], 0.0f, 1e-6f);
  EXPECT_NEAR(w[1023], 0.0f, 1e-6f);
  double squares = 0;
  for (float v : w) squares += v * v;
  EXPECT_NEAR(squares, 383.71, 0.05);
  EXPECT_NEAR(vocoder_synthesis_window()[511] * squares, w[511], 1e-6);
}

TEST(PitchTempoStage, HopFollowsTheLimitedTempo) {
  const std::pair<float, std::size_t> cases[] = {
      {1.0f, 128}, {2.0f, 64}, {0.5f, 256}, {0.9f, 142}, {3.0f, 64}, {0.1f, 256}, {NAN, 64},
  };
  for (const auto& [tempo, hop] : cases) {
    PitchTempoStage stage(std::make_unique<BufferSource>(std::vector<float>{}, 1, kRate), 0.0f,
                          tempo);
    EXPECT_EQ(stage.hop(), hop) << tempo;
  }
  EXPECT_EQ(vocoder_hop(-1.0f), 64u);
  EXPECT_EQ(vocoder_hop(0.1f), 1000u);  // the stage never passes this; the hop's own limit
}

TEST(PitchTempoStage, OutputLengthIsBlocksTimesHopWithTheTailDropped) {
  struct Case {
    std::uint16_t channels;
    std::size_t frames;
    float pitch, tempo;
    std::size_t expected_frames;
  };
  const Case cases[] = {
      {2, 128 * 40 + 50, 2.0f, 1.0f, 128 * 40},  // a partial last block is dropped
      {1, 128 * 40, 0.0f, 2.0f, 64 * 40},
      {1, 128 * 40, -3.0f, 0.5f, 256 * 40},
      {1, 128 * 40, 0.0f, 0.9f, 142 * 40},
      {2, 127, 2.0f, 1.0f, 0},              // shorter than one block: nothing at all
      {1, 128 * 17, 0.0f, 1.0f, 128 * 17},  // more than one batch of 16 blocks
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.channels << "ch " << c.frames << " tempo " << c.tempo);
    const auto out = run(tone(c.frames, c.channels, 440), c.channels, c.pitch, c.tempo, 1000);
    EXPECT_EQ(out.size(), c.expected_frames * c.channels);
  }
}

TEST(PitchTempoStage, ZeroChannelSourceIsTreatedAsMonoAndRateIsKept) {
  PitchTempoStage stage(std::make_unique<BufferSource>(tone(128 * 4, 1, 440), 0, 22050), 1.0f,
                        1.0f);
  EXPECT_EQ(stage.channels(), 1);
  EXPECT_EQ(stage.sample_rate(), 22050u);
  std::size_t n = 0;
  while (stage.next()) ++n;
  EXPECT_EQ(n, 128u * 4);
}

TEST(PitchTempoStage, LatencyIs896FramesWithNearSilenceBefore) {
  // A tone that starts at input frame 2048 reaches the output at frame 2048 + 896.
  const auto delayed = run(tone(kRate, 1, 440, 2048), 1, 0.0f, 1.0f);
  EXPECT_LT(rms(delayed, 1, 0, 2048 + 896 - 512), 1e-3);
  EXPECT_NEAR(rms(delayed, 1, 2048 + 896 + 128, 2048 + 896 + 1024), 0.5 / std::sqrt(2.0), 0.02);

  // From the very start, the first 896 frames carry only the windows' residue (not exact zeros)
  // at least 20 dB under the signal.
  for (float pitch : {0.0f, 2.0f}) {
    SCOPED_TRACE(pitch);
    const auto out = run(tone(kRate, 1, 440), 1, pitch, 1.0f);
    const double steady = rms(out, 1, 896, out.size());
    EXPECT_GT(steady, 0.3);
    EXPECT_LT(rms(out, 1, 0, 896), 0.1 * steady);
  }
}

TEST(PitchTempoStage, ShiftsKeyWithoutChangingTempoAndTempoWithoutKey) {
  struct Case {
    float pitch, tempo;
    double expected_hz;
  };
  const Case cases[] = {
      {0.0f, 1.0f, 440.0},
      {2.0f, 1.0f, 440.0 * std::exp2(2.0 / 12)},
      {-5.0f, 1.0f, 440.0 * std::exp2(-5.0 / 12)},
      {0.0f, 0.5f, 440.0},
      {0.0f, 1.1f, 440.0},
      {12.0f, 2.0f, 880.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "pitch " << c.pitch << " tempo " << c.tempo);
    const auto out = run(tone(kRate, 1, 440), 1, c.pitch, c.tempo);
    const std::size_t steady_from = 4096;
    EXPECT_NEAR(zero_crossing_hz(out, steady_from, out.size()), c.expected_hz,
                c.expected_hz * 0.01);
    EXPECT_GT(rms(out, 1, steady_from, out.size()), 0.05);
  }
}

TEST(PitchTempoStage, ChannelsAreProcessedApart) {
  const auto out = run(tone(kRate / 2, 2, 440, 0, true), 2, 2.0f, 1.0f);
  EXPECT_GT(rms(out, 2, 4096, out.size() / 2, 0), 0.3);
  EXPECT_LT(rms(out, 2, 0, out.size() / 2, 1), 1e-6);
}

}  // namespace
}  // namespace orv::playback
