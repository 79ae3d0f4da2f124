#pragma once
// The vocoder's per-bin arithmetic in forms the compiler vectorises: no calls and no branches,
// only arithmetic, comparisons and selects between values already computed (with trapping maths
// the vectoriser keeps any arithmetic that is only evaluated under a condition scalar). The
// remainder and the floor are exact within the ranges given; the arctangent is within 5e-7 of
// atan2f.
#include <cmath>
#include <numbers>

namespace orv::playback::vocoder_math {

inline constexpr float kPi = std::numbers::pi_v<float>;
inline constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;

// Quotients below this size keep the remainder exact.
inline constexpr float kExactQuotient = 4096.0f;

// atan2(y, x) for finite arguments, signed zeros included (atan2(+0, -0) = pi).
inline float atan2(float y, float x) {
  const float ax = std::fabs(x);
  const float ay = std::fabs(y);
  const bool steep = ay > ax;
  const float hi = steep ? ay : ax;
  const float lo = steep ? ax : ay;
  // atan(lo / hi) on [0, 1]; above tan(pi / 8) as pi / 4 + atan((lo - hi) / (lo + hi)), so the
  // polynomial only sees |z| <= tan(pi / 8).
  const bool upper = lo > 0.414213562373f * hi;
  const float diff = lo - hi;
  const float sum = lo + hi;
  const float num = upper ? diff : lo;
  const float den = upper ? sum : (hi > 0.0f ? hi : 1.0f);  // 0 / 1 for atan2(0, 0)
  const float z = num / den;
  const float s = z * z;
  const float p = (((8.05374449538e-2f * s - 1.38776856032e-1f) * s + 1.99777106478e-1f) * s -
                   3.33329491539e-1f) *
                      s * z +
                  z;
  const float shifted = p + kPi / 4.0f;
  const float a1 = upper ? shifted : p;
  const float mirrored = kPi / 2.0f - a1;
  const float a2 = steep ? mirrored : a1;
  const float flipped = kPi - a2;
  const float a3 = std::signbit(x) ? flipped : a2;
  return std::copysign(a3, y);
}

// fmodf(x, 2 pi) (the sign of x kept) for |x| below kExactQuotient x 2 pi; NaN stays NaN.
inline float fmod_two_pi(float x) {
  // 2 pi = high + low, with high's 8 and low's 11 significant bits: n x high and n x low are
  // exact for every n below 4096, and x - n x high is exact because n x high is a multiple of
  // 1/32, coarser than x's last bit.
  constexpr float kHigh = 6.28125f;
  constexpr float kLow = kTwoPi - kHigh;
  const float q = x / kTwoPi;
  const float qc = std::fabs(q) < kExactQuotient ? q : 0.0f;  // keeps the conversion defined
  const auto n = static_cast<float>(static_cast<int>(qc));
  const float r = (x - n * kHigh) - n * kLow;
  // q can round up to an integer it lies just below; the remainder's sign then gives it away.
  const float step = x >= 0.0f ? kTwoPi : -kTwoPi;
  const bool over = r * step < 0.0f;
  return over ? r + step : r;
}

// x wrapped into [-pi, pi): fmod of x + pi by 2 pi, plus 2 pi when negative, minus pi.
inline float wrap_phase(float x) {
  const float e = fmod_two_pi(x + kPi);
  const float up = e + kTwoPi;
  return (e < 0.0f ? up : e) - kPi;
}

// floor(x) for every float (from |x| = 2^23 on, floats are whole numbers). Below that, adding
// and taking away 2^23 with x's sign rounds x to a whole number, exactly.
inline float floor_exact(float x) {
  const float magic = std::copysign(8388608.0f, x);
  const float r = (x + magic) - magic;
  const float down = r - 1.0f;
  const float f = r > x ? down : r;
  return std::fabs(x) < 8388608.0f ? f : x;
}

// The stage's cosine approximation, the same function as playback::fast_cos.
inline float fast_cos(float x) {
  float t = x / kTwoPi;
  t = t - (floor_exact(t + 0.25f) + 0.25f);
  t = t * 16.0f * (std::fabs(t) - 0.5f);
  t = t + 0.225f * t * (std::fabs(t) - 1.0f);
  return t;
}

}  // namespace orv::playback::vocoder_math
