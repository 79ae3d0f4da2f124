#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

#include "playback/output/buffer_source.hpp"
#include "playback/pitch_tempo.hpp"

namespace orv::playback {
namespace {

using output::BufferSource;

constexpr std::uint32_t kRate = 44100;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// A tone on channel `channel` of `channels` (every channel with -1), from frame `onset` on.
std::vector<float> tone(std::size_t frames, double hz, std::uint16_t channels = 1, int channel = -1,
                        std::size_t onset = 0, double amplitude = 0.5) {
  std::vector<float> out(frames * channels, 0.0f);
  for (std::size_t i = onset; i < frames; ++i) {
    const auto v = static_cast<float>(amplitude * std::sin(kTwoPi * hz * i / kRate));
    for (std::uint16_t c = 0; c < channels; ++c) {
      if (channel < 0 || c == channel) out[i * channels + c] = v;
    }
  }
  return out;
}

// Pink noise over the audible band (white noise through Paul Kellet's filter, then two
// second-order high-passes at 20 Hz: the filter alone puts a third of its power below 11 Hz,
// which no loudspeaker plays), at about -20 dBFS.
std::vector<float> pink(std::size_t frames, unsigned seed = 3) {
  std::vector<float> out(frames);
  std::mt19937 rng(seed);
  std::normal_distribution<double> white(0.0, 1.0);
  double b[7] = {};
  const double w0 = kTwoPi * 20.0 / kRate;
  const double alpha = std::sin(w0) / std::sqrt(2.0);
  const double cw = std::cos(w0);
  const double a0 = 1 + alpha;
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
                       a0;
      x2[s] = x1[s];
      x1[s] = v;
      y2[s] = y1[s];
      y1[s] = y;
      v = y;
    }
    out[i] = static_cast<float>(v);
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
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
  EXPECT_EQ(stage.read(buf.data(), buf.size()), 0u);  // ended for good
  return out;
}

// Channel `c` of the frames [from, to).
double rms(const std::vector<float>& s, std::uint16_t channels, std::size_t from, std::size_t to,
           std::uint16_t c = 0) {
  double sum = 0;
  for (std::size_t f = from; f < to; ++f) sum += double{s[f * channels + c]} * s[f * channels + c];
  return std::sqrt(sum / static_cast<double>(to - from));
}

double db(double ratio) {
  return 20.0 * std::log10(ratio);
}

// The frequency of a tone from its first and last rising zero crossings (interpolated) and the
// whole periods between them: precise to 10^-6 over a few seconds.
double frequency(const std::vector<float>& s, std::uint16_t channels, std::size_t from,
                 std::size_t to, std::uint16_t c = 0) {
  double first = -1.0, last = -1.0;
  int periods = -1;
  for (std::size_t f = from + 1; f < to; ++f) {
    const float a = s[(f - 1) * channels + c];
    const float b = s[f * channels + c];
    if (a < 0.0f && b >= 0.0f) {
      const double at = static_cast<double>(f - 1) + a / (a - b);
      if (first < 0.0) first = at;
      last = at;
      ++periods;
    }
  }
  return periods / ((last - first) / kRate);
}

double cents(double got, double want) {
  return 1200.0 * std::log2(got / want);
}

// The amplitude of one frequency in channel `c`, a sine of amplitude a reading a: a DFT bin
// through a Hann window, whose sidelobes fall fast enough for tones a few hundred Hz apart.
double tone_level(const std::vector<float>& s, std::uint16_t channels, double hz, std::size_t from,
                  std::size_t to, std::uint16_t c = 0) {
  const double w = kTwoPi * hz / kRate;
  const auto n = static_cast<double>(to - from);
  double re = 0, im = 0, weights = 0;
  for (std::size_t f = from; f < to; ++f) {
    const double i = static_cast<double>(f - from);
    const double hann = 0.5 - 0.5 * std::cos(kTwoPi * i / n);
    re += hann * s[f * channels + c] * std::cos(w * i);
    im += hann * s[f * channels + c] * std::sin(w * i);
    weights += hann;
  }
  return 2 * std::hypot(re, im) / weights;
}

// Every key and tempo step keeps the level: pink noise and tones (low and high, where a spacing
// of frames not taken into account shows first) within 0.5 dB, and the tones at their new pitch
// to a tenth of a cent. The first and last half second are left out (the stage's delay and the
// end of the input).
TEST(PitchTempoStage, KeepsLevelAndPitchAtEveryKeyAndTempo) {
  const float pitches[] = {-6.0f, -2.0f, 0.0f, 1.0f, 2.0f, 6.0f};
  const float tempos[] = {0.5f, 0.8f, 1.0f, 1.1f, 1.25f, 1.5f, 2.0f};
  const std::size_t frames = 6 * kRate;
  const std::size_t edge = kRate / 2;
  const auto noise = pink(frames);
  const double noise_rms = rms(noise, 1, edge, frames - edge);
  const double tones[] = {440.0, 5000.0};
  std::vector<std::vector<float>> tone_inputs;
  for (double hz : tones) tone_inputs.push_back(tone(frames, hz));
  for (float pitch : pitches) {
    for (float tempo : tempos) {
      if (pitch == 0.0f && tempo == 1.0f) continue;  // the player builds no stage for these
      SCOPED_TRACE(::testing::Message() << "pitch " << pitch << " tempo " << tempo);
      const auto out = run(noise, 1, pitch, tempo);
      ASSERT_GT(out.size(), 2 * edge);
      EXPECT_NEAR(db(rms(out, 1, edge, out.size() - edge) / noise_rms), 0.0, 0.5) << "pink noise";
      for (std::size_t t = 0; t < std::size(tones); ++t) {
        const auto played = run(tone_inputs[t], 1, pitch, tempo);
        const std::size_t end = played.size() - edge;
        EXPECT_NEAR(db(rms(played, 1, edge, end) / (0.5 / std::sqrt(2.0))), 0.0, 0.5)
            << tones[t] << " Hz";
        const double want = tones[t] * std::exp2(pitch / 12.0);
        EXPECT_NEAR(cents(frequency(played, 1, edge, end), want), 0.0, 0.1) << tones[t] << " Hz";
      }
    }
  }
}

// Loud and quiet stretches of noise keep their own levels: the make-up for frames that do not
// add up follows how they add up, not how loud they are.
TEST(PitchTempoStage, LevelFollowsLoudAndQuietPassages) {
  const std::size_t segment = 3 * kRate / 2;
  auto input = pink(4 * segment, 8);
  for (std::size_t i = 0; i < input.size(); ++i) {
    if ((i / segment) % 2 == 1) input[i] *= 0.1f;  // -20 dB
  }
  for (const auto& [pitch, tempo] : {std::pair{2.0f, 1.1f}, std::pair{-3.0f, 0.75f}}) {
    SCOPED_TRACE(::testing::Message() << "pitch " << pitch << " tempo " << tempo);
    const auto out = run(input, 1, pitch, tempo);
    const double stretch = 1.0 / tempo;
    for (std::size_t s = 1; s < 4; ++s) {
      // A quarter second after each change, up to the next (in output frames).
      const auto from =
          static_cast<std::size_t>((static_cast<double>(s * segment) + kRate / 4.0) * stretch);
      const auto to = static_cast<std::size_t>(static_cast<double>((s + 1) * segment) * stretch);
      const double want = rms(input, 1, s * segment + kRate / 4, (s + 1) * segment);
      EXPECT_NEAR(db(rms(out, 1, from, std::min(to, out.size())) / want), 0.0, 0.5)
          << "passage " << s;
    }
  }
}

// The output lasts the input's time divided by the tempo asked for (to 0.05%; it comes out
// within a few samples). A tempo beyond the limits plays at the limit.
TEST(PitchTempoStage, PlaysTheTempoAskedFor) {
  struct Case {
    float pitch, tempo;
    double speed;
  };
  const Case cases[] = {
      {0.0f, 0.5f, 0.5},    {0.0f, 0.55f, 0.55}, {0.0f, 0.73f, 0.73}, {0.0f, 0.9f, 0.9},
      {0.0f, 1.1f, 1.1},    {0.0f, 1.2f, 1.2},   {0.0f, 1.25f, 1.25}, {0.0f, 1.33f, 1.33},
      {0.0f, 1.5f, 1.5},    {0.0f, 1.77f, 1.77}, {0.0f, 2.0f, 2.0},   {2.0f, 1.1f, 1.1},
      {-5.0f, 0.85f, 0.85}, {6.0f, 1.0f, 1.0},   {0.0f, 3.0f, 2.0},   {0.0f, 0.1f, 0.5},
      {0.0f, NAN, 2.0},
  };
  const std::size_t frames = 20 * kRate;
  const auto input = tone(frames, 440.0);
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "pitch " << c.pitch << " tempo " << c.tempo);
    EXPECT_DOUBLE_EQ(vocoder_speed(c.tempo), static_cast<double>(static_cast<float>(c.speed)));
    const auto out = run(input, 1, c.pitch, c.tempo);
    const double played = static_cast<double>(out.size()) * c.speed / static_cast<double>(frames);
    EXPECT_NEAR(played, 1.0, 5e-4);
  }
}

TEST(PitchTempoStage, ChannelsAreProcessedApart) {
  // Three channels: two share a complex transform, the third goes alone. Each keeps its own
  // tone at the new pitch and carries nothing of the others'.
  const double hz[] = {300.0, 470.0, 610.0};
  const std::size_t frames = 3 * kRate;
  std::vector<float> input(frames * 3, 0.0f);
  for (int c = 0; c < 3; ++c) {
    const auto own = tone(frames, hz[c], 3, c);
    for (std::size_t i = c; i < input.size(); i += 3) input[i] = own[i];
  }
  const float pitch = 2.0f;
  const double ratio = std::exp2(pitch / 12.0);
  const auto out = run(input, 3, pitch, 1.1f);
  const std::size_t out_frames = out.size() / 3;
  const std::size_t from = kRate / 2;
  const std::size_t to = out_frames - kRate / 2;
  for (std::uint16_t c = 0; c < 3; ++c) {
    SCOPED_TRACE(c);
    EXPECT_NEAR(cents(frequency(out, 3, from, to, c), hz[c] * ratio), 0.0, 0.1);
    const double own = tone_level(out, 3, hz[c] * ratio, from, to, c);
    EXPECT_NEAR(own, 0.5, 0.03);
    for (std::uint16_t other = 0; other < 3; ++other) {
      if (other != c) {
        EXPECT_LT(tone_level(out, 3, hz[other] * ratio, from, to, c), 1e-4 * own);
      }
    }
  }

  // A silent channel stays silent.
  const auto one_sided = run(tone(kRate, 440.0, 2, 0), 2, 2.0f, 1.0f);
  EXPECT_GT(rms(one_sided, 2, 4096, one_sided.size() / 2, 0), 0.3);
  EXPECT_LT(rms(one_sided, 2, 0, one_sided.size() / 2, 1), 1e-6);
}

TEST(PitchTempoStage, ReadsInAnySizeAlike) {
  const auto input = tone(kRate, 440.0, 2);
  const auto whole = run(input, 2, 2.0f, 1.1f, 4096);
  const auto pieces = run(input, 2, 2.0f, 1.1f, 7);
  EXPECT_EQ(whole, pieces);

  PitchTempoStage stage(std::make_unique<BufferSource>(input, 2, kRate), 2.0f, 1.1f);
  std::vector<float> single;
  while (const auto sample = stage.next()) single.push_back(*sample);
  EXPECT_EQ(single, whole);
}

// The output lags the input by 768 frames at tempo 1.0 without a key change, and is close to
// silent before: a tone that starts at input frame 4096 is heard from output frame 4864.
TEST(PitchTempoStage, DelaysByMostOfAFrame) {
  const auto out = run(tone(kRate, 440.0, 1, -1, 4096), 1, 0.0f, 1.0f);
  EXPECT_LT(rms(out, 1, 0, 4096 + 768 - 512), 1e-3);
  EXPECT_NEAR(rms(out, 1, 4096 + 768 + 256, 4096 + 768 + 2048), 0.5 / std::sqrt(2.0), 0.02);
}

TEST(PitchTempoStage, OddSourcesAndSettings) {
  // A source shorter than one hop still lasts its time; one that reports no channels is taken as
  // mono and keeps its rate.
  EXPECT_NEAR(static_cast<double>(run(tone(127, 440.0, 2), 2, 2.0f, 1.0f).size()) / 2, 127.0, 2.0);
  PitchTempoStage mono(std::make_unique<BufferSource>(tone(kRate, 440.0), 0, 22050), 1.0f, 1.0f);
  EXPECT_EQ(mono.channels(), 1);
  EXPECT_EQ(mono.sample_rate(), 22050u);

  // A key shift that is not a number plays silence for the length the tempo gives.
  const auto silent = run(tone(kRate * 2, 440.0), 1, NAN, 1.25f);
  EXPECT_NEAR(static_cast<double>(silent.size()), kRate * 2 / 1.25, 300.0);
  EXPECT_TRUE(std::all_of(silent.begin(), silent.end(), [](float v) { return v == 0.0f; }));

  // Far keys are limited to four octaves and still play.
  const auto high = run(tone(kRate, 100.0), 1, 60.0f, 1.0f);
  EXPECT_NEAR(frequency(high, 1, kRate / 4, high.size() - kRate / 4), 1600.0, 1.0);
}

}  // namespace
}  // namespace orv::playback
