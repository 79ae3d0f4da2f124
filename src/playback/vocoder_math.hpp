#pragma once
// The vocoder's per-bin arithmetic in forms the compiler vectorises: no calls and no branches,
// only arithmetic, comparisons and selects between values already computed (with trapping maths
// the vectoriser keeps any arithmetic that is only evaluated under a condition scalar). The
// arctangent is within 5e-7 of atan2f, the sine and cosine within 2e-7 of sinf and cosf.
#include <cmath>
#include <numbers>

// The vocoder's and the resampler's loops are built for the baseline x86-64 and again for
// x86-64-v3 (AVX2 with fused multiply-adds: twice the lanes, three-operand forms and half the
// additions), picked once at load time; their results differ only in rounding. Sanitizer builds
// keep the baseline only: the clones' resolver runs in the dynamic loader, before the sanitizer's
// runtime has started, and the instrumented program then dies before main.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
#define ORV_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define ORV_VECTOR_CLONES
#endif

namespace orv::playback::vocoder_math {

inline constexpr float kPi = std::numbers::pi_v<float>;
inline constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;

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

// sin(x) and cos(x) for |x| below 10^4 (the vocoder passes a few times pi at most). The angle is
// brought into [-pi/4, pi/4] by whole quarter turns, with pi/2 split into three parts so that
// the reduction stays exact, and the quarter picks the polynomials and their signs.
inline void sin_cos(float x, float& sine, float& cosine) {
  constexpr float kRound = 12582912.0f;  // 1.5 x 2^23: adding and taking it away rounds
  const float turns = (x * (2.0f / kPi) + kRound) - kRound;
  const float y = ((x - turns * 1.5703125f) - turns * 4.837512969970703125e-4f) -
                  turns * 7.54978995489188216e-8f;
  const float z = y * y;
  const float s = ((-1.9515295891e-4f * z + 8.3321608736e-3f) * z - 1.6666654611e-1f) * z * y + y;
  const float c =
      ((2.443315711809948e-5f * z - 1.388731625493765e-3f) * z + 4.166664568298827e-2f) * z * z -
      0.5f * z + 1.0f;
  const int quarter = static_cast<int>(turns) & 3;
  const bool swap = (quarter & 1) != 0;
  const float s1 = swap ? c : s;
  const float c1 = swap ? s : c;
  sine = (quarter & 2) != 0 ? -s1 : s1;
  cosine = ((quarter + 1) & 2) != 0 ? -c1 : c1;
}

}  // namespace orv::playback::vocoder_math
