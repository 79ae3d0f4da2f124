/*
 * Computes second-order filter coefficients from a cutoff, a sample rate and a Q; the numerator
 * depends on the kind, while all three kinds share one denominator.
 */
#include "dj/engine/dsp.hpp"

#include <numbers>

namespace orv::dj {

BiquadCoefs biquad_coefs(BiquadKind kind, double freq, double rate, double q) {
  const double w = 2.0 * std::numbers::pi * freq / rate;
  const double cw = std::cos(w);
  // Both rate and q must be non-zero, since each is a divisor here.
  const double alpha = std::sin(w) / (2.0 * q);
  const double a0 = 1.0 + alpha;
  double b0 = 1.0, b1 = 0.0, b2 = 0.0;
  switch (kind) {
    case BiquadKind::LowPass:
      b0 = b2 = (1.0 - cw) / 2.0;
      b1 = 1.0 - cw;
      break;
    case BiquadKind::HighPass:
      b0 = b2 = (1.0 + cw) / 2.0;
      b1 = -(1.0 + cw);
      break;
    case BiquadKind::AllPass:
      b0 = 1.0 - alpha;
      b1 = -2.0 * cw;
      b2 = 1.0 + alpha;
      break;
  }
  // After this division the leading feedback term is 1, which biquad_tick takes for granted.
  BiquadCoefs c;
  c.b0 = static_cast<float>(b0 / a0);
  c.b1 = static_cast<float>(b1 / a0);
  c.b2 = static_cast<float>(b2 / a0);
  c.a1 = static_cast<float>(-2.0 * cw / a0);
  c.a2 = static_cast<float>((1.0 - alpha) / a0);
  return c;
}

}  // namespace orv::dj
