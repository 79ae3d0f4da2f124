#pragma once
// Small DSP pieces shared by the decks and the mixer: one-pole smoothers, RBJ biquads, meters.
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace orv::dj {

// Keeps recursive states away from denormal numbers when the input falls silent.
inline constexpr float kAntiDenormal = 1e-20f;

// One-pole coefficient for a glide with the given time constant: 1 - exp(-1 / (seconds * rate)).
// A rate of 0 counts as 1.
inline float one_pole_coef(double seconds, std::uint32_t rate) {
  const double r = rate == 0 ? 1.0 : static_cast<double>(rate);
  return static_cast<float>(1.0 - std::exp(-1.0 / (seconds * r)));
}

// Per-frame peak decay of the meters (300 ms).
inline float peak_decay_coef(std::uint32_t rate) {
  const double r = rate == 0 ? 1.0 : static_cast<double>(rate);
  return static_cast<float>(std::exp(-1.0 / (0.3 * r)));
}

struct Smoother {
  float current = 0.0f;
  float target = 0.0f;
  float coef = 1.0f;

  float step() {
    current += (target - current) * coef;
    return current;
  }
};

// Limits v to [lo, hi]. A NaN, which compares false with everything, comes out as lo, so a
// broken control value takes the parameter's lowest setting instead of spreading NaN into the
// audio.
inline float clamp_nan_low(float v, float lo, float hi) {
  if (!(v >= lo)) return lo;
  return v > hi ? hi : v;
}

struct BiquadCoefs {
  float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
};

struct BiquadState {
  float s1 = 0.0f, s2 = 0.0f;
};

// Transposed direct form II.
inline float biquad_tick(const BiquadCoefs& c, BiquadState& s, float x) {
  const float y = c.b0 * x + s.s1;
  s.s1 = c.b1 * x - c.a1 * y + s.s2;
  s.s2 = c.b2 * x - c.a2 * y;
  return y;
}

enum class BiquadKind { LowPass, HighPass, AllPass };

// RBJ cookbook coefficients, computed in double and normalised by a0.
BiquadCoefs biquad_coefs(BiquadKind kind, double freq, double rate, double q);

// Peak and mean-square meters of one stereo signal; the 1e-20 offsets keep them out of denormals.
struct StereoMeter {
  float peak[2] = {0.0f, 0.0f};
  float mean_square[2] = {0.0f, 0.0f};

  void feed(const float* interleaved, std::size_t frames, float peak_decay, float ms_coef) {
    for (std::size_t i = 0; i < frames; ++i) {
      for (int ch = 0; ch < 2; ++ch) {
        const float x = interleaved[2 * i + ch];
        float p = peak[ch] * peak_decay;
        const float ax = std::fabs(x);
        if (ax > p) p = ax;  // a NaN sample leaves the decayed peak
        p -= kAntiDenormal;
        peak[ch] = p < 0.0f ? 0.0f : p;
        mean_square[ch] += (x * x - mean_square[ch]) * ms_coef + kAntiDenormal;
      }
    }
  }
};

}  // namespace orv::dj
