/*
 * Splits interleaved stereo into three bands, scales each band by a smoothed gain times a kill
 * ramp, and sums the bands back in place. The setters write just the targets, and process moves
 * the current values towards them frame by frame. Both channels share the coefficients, but each
 * filter stage keeps its own state per channel, so one object has to see a stream's blocks in
 * order.
 */
#include "dj/engine/eq.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orv::dj {

namespace {

// Two cascaded second-order sections with this Q make one fourth-order Linkwitz-Riley slope, which
// is why process runs each crossover filter twice.
constexpr double kButterworthQ = std::numbers::sqrt2 / 2.0;

}  // namespace

ThreeBandEq::ThreeBandEq(std::uint32_t rate) {
  const double r = rate == 0 ? 1.0 : static_cast<double>(rate);
  const float gain_coef = one_pole_coef(0.008, rate);
  // At 48000 Hz the ramp lasts 240 frames, a step of 1/240; at very low rates the floor of one
  // frame keeps the step at 1 or below.
  const float kill_step = static_cast<float>(1.0 / std::max(0.005 * r, 1.0));
  for (auto& b : bands_) {
    b.gain.coef = gain_coef;
    b.kill_step = kill_step;
  }
  lp250_ = biquad_coefs(BiquadKind::LowPass, 250.0, r, kButterworthQ);
  hp250_ = biquad_coefs(BiquadKind::HighPass, 250.0, r, kButterworthQ);
  ap2500_ = biquad_coefs(BiquadKind::AllPass, 2500.0, r, kButterworthQ);
  lp2500_ = biquad_coefs(BiquadKind::LowPass, 2500.0, r, kButterworthQ);
  hp2500_ = biquad_coefs(BiquadKind::HighPass, 2500.0, r, kButterworthQ);
}

void ThreeBandEq::set_gain_db(std::uint8_t band, float gain_db) {
  if (band > 2) return;
  // A NaN gain would poison the band for good; it counts as 0 dB.
  const float db = std::isnan(gain_db) ? 0.0f : std::clamp(gain_db, -26.0f, 6.0f);
  bands_[band].gain_db = db;
  bands_[band].gain.target = std::pow(10.0f, db / 20.0f);
}

void ThreeBandEq::set_kill(std::uint8_t band, bool on) {
  if (band > 2) return;
  bands_[band].kill = on;
  bands_[band].kill_target = on ? 0.0f : 1.0f;
}

void ThreeBandEq::process(float* x, std::size_t frames) {
  for (std::size_t i = 0; i < frames; ++i) {
    for (auto& b : bands_) {
      if (b.kill_current < b.kill_target) {
        // The min lands exactly on the target, so the ramp stops there instead of swinging around
        // it.
        b.kill_current = std::min(b.kill_current + b.kill_step, b.kill_target);
      } else if (b.kill_current > b.kill_target) {
        b.kill_current = std::max(b.kill_current - b.kill_step, b.kill_target);
      }
      b.gain.step();
    }
    const float gl = bands_[0].gain.current * bands_[0].kill_current;
    const float gm = bands_[1].gain.current * bands_[1].kill_current;
    const float gh = bands_[2].gain.current * bands_[2].kill_current;
    for (int ch = 0; ch < 2; ++ch) {
      const float in = x[2 * i + ch];
      float low = biquad_tick(lp250_, state_[L1][ch], in);
      low = biquad_tick(lp250_, state_[L2][ch], low);
      // The doubled low-pass and high-pass at 2500 Hz sum to an all-pass of this shape, so the low
      // band needs the same phase shift.
      low = biquad_tick(ap2500_, state_[LA][ch], low);
      float upper = biquad_tick(hp250_, state_[H1][ch], in);
      upper = biquad_tick(hp250_, state_[H2][ch], upper);
      float mid = biquad_tick(lp2500_, state_[M1][ch], upper);
      mid = biquad_tick(lp2500_, state_[M2][ch], mid);
      float high = biquad_tick(hp2500_, state_[T1][ch], upper);
      high = biquad_tick(hp2500_, state_[T2][ch], high);
      x[2 * i + ch] = low * gl + mid * gm + high * gh;
    }
  }
}

}  // namespace orv::dj
