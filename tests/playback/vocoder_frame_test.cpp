// The vocoder's frame against a direct form of the same maths (libm's atan2, hypot and fmod and
// a double-precision inverse DFT), frame by frame from the same state, and its per-bin helpers
// against libm.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "playback/pitch_tempo.hpp"
#include "playback/vocoder_math.hpp"

namespace orv::playback {
namespace {

// Each audio frame goes through pitch_shift_frame and then through a slow, plainly written version
// of the same steps, and the two results are compared bin by bin and sample by sample. Both start
// from the same saved phases, so rounding differences cannot build up over the frames. The
// remaining tests hold the fast remainder, arctangent, floor and cosine to their reference forms,
// with dense samples around the points where rounding is hardest.
constexpr float kPi = std::numbers::pi_v<float>;
// Kept in single precision: the remainder test asks for exact equality, so the divisor has to be
// this very float.
constexpr float kTwoPi = 2.0f * kPi;

// fmod keeps the sign of x, so a negative remainder is moved up by one turn: -1 becomes about
// 5.283. NaN passes through.
float wrap_direct(float x) {
  float e = std::fmod(x, kTwoPi);
  if (e < 0.0f) e += kTwoPi;
  return e;
}

// The direct frame: from the forward spectrum the stage computed, the phases before the frame
// and the pitch ratio and hop, everything the frame leaves behind.
struct DirectFrame {
  std::vector<float> magnitude, frequency, last_phase, sum_phase;
  std::vector<double> output;
  std::vector<float> deviation;  // the wrapped phase deviation e of each bin, in [-pi, pi)
};

// Takes both phase vectors by value, updates the copies and moves them into the result, so the
// caller's saved state is left alone.
DirectFrame direct_frame(const float* x, std::vector<float> last_phase,
                         std::vector<float> sum_phase, float ratio, std::size_t hop) {
  DirectFrame out{std::vector<float>(512), std::vector<float>(512), {}, {}, {},
                  std::vector<float>(512)};
  for (std::size_t k = 0; k < 512; ++k) {
    const float re = x[2 * k];
    // Bins are stored as real and imaginary pairs, except that the imaginary part of bin 0 is read
    // from index 1024.
    const float im = k == 0 ? x[1024] : x[2 * k + 1];
    out.magnitude[k] = std::hypot(re, im);
    const float phase = std::atan2(im, re);
    const float d = phase - last_phase[k];
    last_phase[k] = phase;
    // Over 128 samples of a 1024-point frame, the centre of bin k advances by 2 pi k * 128 / 1024
    // = k pi / 4. Taking that away leaves the deviation, and adding pi before the wrap and
    // removing it after centres the result on zero.
    const float e = wrap_direct(d - static_cast<float>(k) * kPi / 4.0f + kPi) - kPi;
    out.deviation[k] = e;
    // Frequency is measured in bins, where pi / 4 of deviation is one bin: in bin 10 a deviation
    // of pi / 8 gives 10.5.
    out.frequency[k] = e * 4.0f / kPi + static_cast<float>(k);
  }
  std::vector<float> re(513, 0.0f), im(513, 0.0f);
  // Radians per output hop for a frequency of one bin; with a hop of 128 it is pi / 4, equal to
  // the analysis step.
  const float advance = static_cast<float>(hop) * (kTwoPi / 1024.0f);
  for (std::size_t k = 0; k < 512; ++k) {
    // Each output bin looks back to where its content came from. With a ratio of 2, bin 101 reads
    // position 50.5, an even mix of bins 50 and 51, and the mixed frequency is then doubled.
    const float s = static_cast<float>(k) / ratio;
    float m = 0.0f, q = 0.0f;
    // False for NaN as well, which keeps the cast below valid and leaves the bin silent. Lowering
    // the pitch also gets here: at a ratio of 0.707, bin 400 would read near 566, past the last
    // bin.
    if (s < 512.0f) {
      const auto i = static_cast<std::size_t>(s);
      const float f = s - static_cast<float>(i);
      const float m1 = i + 1 < 512 ? out.magnitude[i + 1] : 0.0f;
      const float q1 = i + 1 < 512 ? out.frequency[i + 1] : 0.0f;
      m = (1.0f - f) * out.magnitude[i] + f * m1;
      q = ((1.0f - f) * out.frequency[i] + f * q1) * ratio;
    }
    const float phi = sum_phase[k] + advance * q;
    // Only the stored phase is wrapped; the cosines below take phi as it is.
    sum_phase[k] = wrap_direct(phi + kPi) - kPi;
    // Written as a negation so that a NaN frequency is silenced too.
    if (!(q > 0.0f)) m = 0.0f;
    re[k] = m * fast_cos(phi);
    im[k] = m * fast_cos(phi - kPi / 2.0f);
  }
  // The two outermost bins are dropped, which is why the sum below runs from 1 to 510.
  re[0] = im[0] = re[511] = im[511] = 0.0f;
  static const auto turns = [] {  // cos and sin of 2 pi j / 1024
    std::vector<std::pair<double, double>> t(1024);
    for (std::size_t j = 0; j < 1024; ++j) {
      const double a = 2.0 * std::numbers::pi * static_cast<double>(j) / 1024.0;
      t[j] = {std::cos(a), std::sin(a)};
    }
    return t;
  }();
  out.output.assign(1024, 0.0);
  for (std::size_t n = 0; n < 1024; ++n) {
    double sum = 0.0;
    for (std::size_t k = 1; k < 511; ++k) {
      // The angles repeat every 1024 steps, so the product can be reduced to a table index: k = 3
      // and n = 500 give 1500 % 1024 = 476.
      const auto [c, si] = turns[k * n % 1024];
      // The output is real, so each bin stands for itself and its mirror image, hence the factor
      // of 2.
      sum += 2.0 * (re[k] * c - im[k] * si);
    }
    out.output[n] = sum / 1024.0;
  }
  out.last_phase = std::move(last_phase);
  out.sum_phase = std::move(sum_phase);
  return out;
}

// Compares on the circle: 3.14 and -3.14 are about 0.003 apart, not 6.28.
double angle_between(float a, float b) {
  const double d = std::remainder(static_cast<double>(a) - b, 2.0 * std::numbers::pi);
  return std::fabs(d);
}

std::vector<float> signal(int kind, std::size_t length) {
  std::vector<float> s(length, 0.0f);
  // The fixed seed gives the same noise on every run.
  std::mt19937 rng(11);
  std::normal_distribution<float> noise(0.0f, 0.3f);
  for (std::size_t i = 0; i < length; ++i) {
    const double t = static_cast<double>(i) / 44100.0;
    if (kind == 0) {  // a chord with vibrato
      s[i] = static_cast<float>(
          0.3 * std::sin(2 * std::numbers::pi * (220 + 3 * std::sin(30 * t)) * t) +
          0.2 * std::sin(2 * std::numbers::pi * 329.63 * t));
    } else if (kind == 1) {
      // Noise fills all bins, unlike the tonal signals.
      s[i] = noise(rng);
    } else if (i >= 2500) {  // silence, then a tone
      // Frames 0 to 11 end before sample 2500 and are entirely zero, which exercises the silent
      // case before the tone sets in.
      s[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000.0 * t));
    }
  }
  return s;
}

TEST(VocoderFrame, MatchesTheDirectFormFrameByFrame) {
  struct Setting {
    float pitch;
    std::size_t hop;
  };
  // +36 semitones runs past the vectorised phase range and takes the general path; a NaN key
  // shift reads no bin and stays silent.
  const Setting settings[] = {{2.0f, 128},  {-6.0f, 142}, {6.0f, 64},
                              {-3.0f, 256}, {36.0f, 128}, {NAN, 128}};
  const auto& window = vocoder_analysis_window();
  for (int kind = 0; kind < 3; ++kind) {
    // Room for 48 frames that start 128 samples apart and span 1024 each.
    const auto input = signal(kind, 128 * 48 + 1024);
    for (const auto& setting : settings) {
      SCOPED_TRACE(::testing::Message()
                   << "signal " << kind << " pitch " << setting.pitch << " hop " << setting.hop);
      const float ratio = std::exp2(setting.pitch / 12.0f);
      // A new channel for each setting; its phases then carry over from frame to frame.
      VocoderChannel ch;
      int flips = 0;
      for (std::size_t frame = 0; frame < 48; ++frame) {
        // Copied before the call below, which overwrites the phases.
        const std::vector<float> last(ch.last_phase.data(), ch.last_phase.data() + 512);
        const std::vector<float> sum(ch.sum_phase.data(), ch.sum_phase.data() + 512);
        for (std::size_t n = 0; n < 1024; ++n)
          ch.analysis_frame[n] = window[n] * input[frame * 128 + n];
        pitch_shift_frame(ch, ratio, setting.hop);
        // Has to follow the call above, because it reads the spectrum that call leaves in the
        // channel.
        const auto want = direct_frame(ch.analysis_spectrum.data(), last, sum, ratio, setting.hop);

        const float top = *std::max_element(want.magnitude.begin(), want.magnitude.end());
        bool flipped = false;
        for (std::size_t k = 0; k < 512; ++k) {
          // The tolerance scales with the loudest bin; the tiny constant keeps it above zero for
          // silent frames.
          ASSERT_NEAR(ch.magnitude[k], want.magnitude[k], 1e-6f * top + 1e-30f) << k;
          ASSERT_LE(angle_between(ch.last_phase[k], want.last_phase[k]), 1e-6) << k;
          const float df = ch.frequency[k] - want.frequency[k];
          if (std::fabs(df) > 1e-4f) {
            // Only a deviation on the edge of [-pi, pi) may land on the other side.
            ASSERT_NEAR(std::fabs(df), 8.0f, 1e-3f) << k;
            ASSERT_GT(std::fabs(want.deviation[k]), kPi - 1e-5f) << k;
            // Crossing that edge changes the deviation by 2 pi, which is 2 pi * 4 / pi = 8 bins.
            flipped = true;
          }
        }
        // A flipped bin changes the synthesis phases from here on, so the rest of this frame
        // cannot be compared. The next frame starts again from the channel's own state.
        if (flipped) {
          ++flips;
          continue;
        }
        // The floor leaves a usable tolerance when the expected output is all zero.
        double out_top = 1e-9;
        for (double v : want.output) out_top = std::max(out_top, std::fabs(v));
        for (std::size_t k = 0; k < 512; ++k) {
          ASSERT_GE(ch.sum_phase[k], -kPi);
          ASSERT_LT(ch.sum_phase[k], kPi);
          ASSERT_LE(angle_between(ch.sum_phase[k], want.sum_phase[k]), 2e-3) << k;
        }
        for (std::size_t n = 0; n < 1024; ++n)
          ASSERT_NEAR(ch.output_frame[n], want.output[n], 1e-3 * out_top) << n;
      }
      // Limits how many of the 48 frames may skip the output check.
      EXPECT_LE(flips, 2);
    }
  }
}

TEST(VocoderMath, RemainderByTwoPiIsExact) {
  std::vector<float> xs = {0.0f, -0.0f, 1e-30f, -1e-30f, kTwoPi, -kTwoPi, 25000.0f, -25000.0f};
  for (int n = 1; n < 4000; ++n) {
    float x = static_cast<float>(n) * kTwoPi;
    // Goes back three floats so that the next loop visits seven neighbours: three below the
    // multiple, the multiple itself and three above. A wrong quotient would show up there first.
    for (int step = 0; step < 3; ++step) x = std::nextafter(x, 0.0f);
    for (int step = 0; step < 7; ++step, x = std::nextafter(x, 1e9f)) {
      xs.push_back(x);
      xs.push_back(-x);
    }
  }
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> any(-25000.0f, 25000.0f);
  for (int i = 0; i < 200000; ++i) xs.push_back(any(rng));
  for (float x : xs) {
    const float got = vocoder_math::fmod_two_pi(x);
    const float want = std::fmod(x, kTwoPi);
    ASSERT_EQ(got, want) << x;  // the sign of a zero remainder is not kept, nor needed
  }
  // NaN never equals itself, so it cannot go through the comparison loop.
  EXPECT_TRUE(std::isnan(vocoder_math::fmod_two_pi(std::numeric_limits<float>::quiet_NaN())));
  EXPECT_TRUE(std::isnan(vocoder_math::wrap_phase(std::numeric_limits<float>::quiet_NaN())));
}

TEST(VocoderMath, ArctangentIsWithinHalfAMicroradianOfLibm) {
  const std::pair<float, float> signed_zeros[] = {{0.0f, 0.0f},   {0.0f, -0.0f}, {-0.0f, 0.0f},
                                                  {-0.0f, -0.0f}, {0.0f, -3.0f}, {-0.0f, -3.0f}};
  for (const auto& [y, x] : signed_zeros) {
    const float got = vocoder_math::atan2(y, x);
    const float want = std::atan2(y, x);
    // Compares bits because 0 and -0 are equal as numbers, while the sign of zero decides between
    // pi and -pi when x is negative.
    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << y << ", " << x;
  }
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::uniform_real_distribution<float> scale(-40.0f, 20.0f);
  for (int i = 0; i < 1000000; ++i) {
    const float y = unit(rng) * std::exp2(scale(rng));
    // Every third pair has x within 0.1 percent of y, which crowds samples around the diagonal;
    // the others spread over many orders of magnitude.
    const float x = i % 3 == 0 ? y * (1.0f + 1e-3f * unit(rng)) : unit(rng) * std::exp2(scale(rng));
    ASSERT_NEAR(vocoder_math::atan2(y, x), std::atan2(y, x), 5e-7f) << y << ", " << x;
  }
}

TEST(VocoderMath, FloorAndCosineMatchTheirLibmForms) {
  // 8388608 is 2^23, from which on every float is a whole number, and 8388607.5 is the last float
  // below it with a fraction.
  std::vector<float> xs = {0.0f,       -0.5f,       0.5f,
                           -1.0f,      2.99999f,    -2.99999f,
                           8388607.5f, -8388607.5f, 8388608.0f,
                           -1e30f,     1e30f,       std::numeric_limits<float>::infinity()};
  std::mt19937 rng(2);
  std::uniform_real_distribution<float> any(-5000.0f, 5000.0f);
  for (int i = 0; i < 100000; ++i) xs.push_back(any(rng));
  for (float x : xs) {
    ASSERT_EQ(vocoder_math::floor_exact(x), std::floor(x)) << x;
    const float got = vocoder_math::fast_cos(x);
    const float want = fast_cos(x);
    // Infinity has no cosine; NaN is matched by kind, since its bits may differ, and everything
    // else bit for bit.
    if (std::isnan(want)) {
      ASSERT_TRUE(std::isnan(got)) << x;
    } else {
      ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0) << x;
    }
  }
  EXPECT_TRUE(std::isnan(vocoder_math::floor_exact(std::numeric_limits<float>::quiet_NaN())));
}

}  // namespace
}  // namespace orv::playback
