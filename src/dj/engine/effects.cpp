/*
 * Renders four effects in place over interleaved stereo blocks. set_params stores the parameters
 * and moves the smoothers' targets; process then glides the current values towards them, so a
 * changed control or a switched-off effect fades instead of clicking. Each stage reads what the
 * one before it wrote, and keeps its delay lines, positions and feedback between calls, so the
 * blocks of one signal must arrive in order. When everything is off and faded out, process leaves
 * the audio untouched.
 */
#include "dj/engine/effects.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

namespace orv::dj {

namespace {

// A level below this, -80 dB, counts as faded out.
constexpr float kIdle = 0.0001f;
// Delay lengths in samples at 44.1 kHz. The second row is the first plus 23 throughout, so the two
// channels ring differently although both are fed the same mono input.
constexpr int kCombs[2][8] = {{1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617},
                              {1139, 1211, 1300, 1379, 1445, 1514, 1580, 1640}};
constexpr int kAllpasses[2][4] = {{556, 441, 341, 225}, {579, 464, 364, 248}};

// At 48 kHz a base of 1116 gives 1214.7, cut to 1214. The minimum of 2 keeps the line from being
// empty at tiny rates, since run_reverb reads it before it checks the index.
std::size_t scaled_length(int base, float rate) {
  const auto n = static_cast<std::size_t>(static_cast<double>(base) * rate / 44100.0);
  return std::max<std::size_t>(n, 2);
}

}  // namespace

std::optional<FilterDesign> filter_design(float knob, float rate) {
  // Written as a negated comparison so that a NaN knob also means off.
  if (!(std::fabs(knob) >= 0.02f)) return std::nullopt;
  FilterDesign d;
  if (knob < 0.0f) {
    d.kind = BiquadKind::LowPass;
    // Exponential, so equal knob travel is an equal musical interval: -0.5 gives 20000 *
    // sqrt(0.003), about 1095 Hz.
    d.freq = 20000.0 * std::pow(0.003, -static_cast<double>(knob));
  } else {
    d.kind = BiquadKind::HighPass;
    // Knob +0.5 gives 20 * sqrt(400) = 400 Hz.
    d.freq = 20.0 * std::pow(400.0, static_cast<double>(knob));
  }
  // Keeps the cutoff just below half the sample rate. At 32 kHz, 20000 Hz comes down to 15904 Hz.
  d.freq = std::min(d.freq / rate, 0.497) * rate;
  return d;
}

EffectChain::EffectChain(std::uint32_t rate) : rate_(rate == 0 ? 1.0f : static_cast<float>(rate)) {
  const float c20 = one_pole_coef(0.02, rate);
  filter_.knob = {0.0f, 0.0f, one_pole_coef(0.012, rate)};
  filter_.wet = {1.0f, 1.0f, c20};

  // Room for the longest sweep, 7.5 ms, plus the extra frame that interpolation reads. A power of
  // two lets the mask wrap positions; 48 kHz needs about 364 frames and gets 512.
  const std::size_t p = std::bit_ceil(static_cast<std::size_t>(0.0075f * rate_) + 4);
  flanger_.line.assign(2 * p, 0.0f);
  flanger_.mask = p - 1;
  flanger_.wet = {0.0f, 0.0f, c20};
  flanger_.depth = {0.65f, 0.65f, c20};

  // The next power of two above four seconds.
  const std::size_t e = std::bit_ceil(static_cast<std::size_t>(4.0f * rate_) + 1);
  echo_.line.assign(2 * e, 0.0f);
  echo_.mask = e - 1;
  echo_.frames = e;
  echo_.wet = {0.0f, 0.0f, c20};
  echo_.feedback = {0.45f, 0.45f, c20};
  echo_.time = {0.5f * rate_, 0.5f * rate_, one_pole_coef(0.08, rate)};

  for (int ch = 0; ch < 2; ++ch) {
    for (int i = 0; i < 8; ++i)
      reverb_.combs[ch][i].line.assign(scaled_length(kCombs[ch][i], rate_), 0.0f);
    for (int i = 0; i < 4; ++i) {
      reverb_.allpasses[ch][i].line.assign(scaled_length(kAllpasses[ch][i], rate_), 0.0f);
    }
  }
  reverb_.wet = {0.0f, 0.0f, c20};
  reverb_.size = {0.84f, 0.84f, c20};
}

void EffectChain::set_params(const FxParams& p) {
  params_ = p;
  // A NaN knob goes to the centre, which is off; clamp_nan_low would send it to -1, the deepest
  // low-pass.
  filter_.knob.target =
      p.filter_on && !std::isnan(p.filter) ? std::clamp(p.filter, -1.0f, 1.0f) : 0.0f;
  flanger_.wet.target = p.flanger_on ? clamp_nan_low(p.flanger_wet, 0.0f, 1.0f) : 0.0f;
  echo_.wet.target = p.delay_on ? clamp_nan_low(p.delay_wet, 0.0f, 1.0f) : 0.0f;
  reverb_.wet.target = p.reverb_on ? clamp_nan_low(p.reverb_wet, 0.0f, 1.0f) : 0.0f;
  filter_.wet.target = clamp_nan_low(p.filter_wet, 0.0f, 1.0f);
  // The factor holds the loop gain below 1, so repeats die away even at full feedback. The reverb
  // size is capped for the same reason.
  echo_.feedback.target = 0.92f * clamp_nan_low(p.delay_feedback, 0.0f, 1.0f);
  reverb_.size.target = 0.98f * clamp_nan_low(p.reverb_size, 0.0f, 1.0f);
  flanger_.depth.target = clamp_nan_low(p.flanger_depth, 0.0f, 1.0f);
}

// The smoothed levels count as well as the switches, so an effect just switched off keeps the
// chain running until it has faded.
bool EffectChain::active() const {
  return params_.filter_on || params_.delay_on || params_.reverb_on || params_.flanger_on ||
         std::fabs(filter_.knob.current) >= kIdle || echo_.wet.current >= kIdle ||
         reverb_.wet.current >= kIdle || flanger_.wet.current >= kIdle;
}

void EffectChain::process(float* x, std::size_t frames, double beat_secs) {
  if (!active()) return;
  run_filter(x, frames);
  run_flanger(x, frames);
  run_echo(x, frames, beat_secs);
  run_reverb(x, frames);
}

void EffectChain::run_filter(float* x, std::size_t frames) {
  // The knob glides per frame, but the coefficients are computed once per block, from the value it
  // reaches at the block's end.
  for (std::size_t i = 0; i < frames; ++i) filter_.knob.step();
  const float k = filter_.knob.current;
  if (!filter_design(k, rate_)) {
    if (filter_.engaged) {
      // Clears the old history once on leaving, so the next engagement does not start with a
      // leftover from earlier audio.
      for (auto& section : filter_.state) section[0] = section[1] = BiquadState{};
      filter_.engaged = false;
    }
    return;
  }
  filter_.engaged = true;
  const FilterDesign design = *filter_design(k, rate_);
  filter_.coefs = biquad_coefs(design.kind, design.freq, rate_, 0.9);
  for (std::size_t i = 0; i < frames; ++i) {
    const float wet = filter_.wet.step();
    for (int ch = 0; ch < 2; ++ch) {
      const float in = x[2 * i + ch];
      float y = biquad_tick(filter_.coefs, filter_.state[0][ch], in);
      // The same biquad twice in series doubles the slope; each section needs its own state.
      y = biquad_tick(filter_.coefs, filter_.state[1][ch], y);
      x[2 * i + ch] = in + (y - in) * wet;
    }
    for (auto& section : filter_.state) {
      for (auto& s : section) {
        s.s1 += kAntiDenormal;
        s.s2 += kAntiDenormal;
      }
    }
  }
}

void EffectChain::run_flanger(float* x, std::size_t frames) {
  auto& fl = flanger_;
  const float phase_step = 0.28f / rate_;
  for (std::size_t i = 0; i < frames; ++i) {
    fl.phase += phase_step;
    // Keeps the phase in [0, 1), so precision does not fall as playback goes on. One sweep takes 1
    // / 0.28, about 3.6 s.
    fl.phase -= std::floor(fl.phase);
    const float l = std::cos(2.0f * std::numbers::pi_v<float> * fl.phase);
    const float depth = fl.depth.step();
    const float wet = fl.wet.step();
    // The sweep runs from 0.8 ms at phase 0 to 7.5 ms at phase 0.5 with full depth; at 48 kHz that
    // is 38.4 to 360 samples.
    const float d = rate_ * (0.0008f + (0.0075f - 0.0008f) * depth * (0.5f - 0.5f * l));
    const auto di = static_cast<std::size_t>(d);
    const float frac = d - static_cast<float>(di);
    // The subtraction may wrap below zero; masking the unsigned result still gives the right slot
    // because the line length is a power of two.
    const std::size_t a_at = (fl.write - di) & fl.mask;
    const std::size_t b_at = (fl.write - di - 1) & fl.mask;
    for (int ch = 0; ch < 2; ++ch) {
      const float in = x[2 * i + ch];
      fl.line[2 * fl.write + ch] = in + 0.35f * fl.feedback[ch];
      const float a = fl.line[2 * a_at + ch];
      const float b = fl.line[2 * b_at + ch];
      // Blends the two neighbouring frames, so the delay moves smoothly between whole samples.
      const float delayed = b * frac + a * (1.0f - frac);
      fl.feedback[ch] = delayed + kAntiDenormal;
      x[2 * i + ch] = in + wet * delayed;
    }
    fl.write = (fl.write + 1) & fl.mask;
  }
}

void EffectChain::run_echo(float* x, std::size_t frames, double beat_secs) {
  auto& ec = echo_;
  // fmax drops a NaN, so a broken beat count becomes 1/8 beat.
  const double beats = std::fmax(static_cast<double>(params_.delay_beats), 0.125);
  double secs = beat_secs * beats;
  // std::clamp would let a NaN through, hence the separate test. A 0.5 s beat times 0.75 gives
  // 0.375 s, or 18000 samples at 48 kHz.
  secs = std::isnan(secs) ? 0.05 : std::clamp(secs, 0.05, 4.0);
  ec.time.target = static_cast<float>(std::fmin(secs * rate_, static_cast<double>(ec.frames - 2)));
  const float c = std::exp(-2.0f * std::numbers::pi_v<float> * 3500.0f / rate_);
  for (std::size_t i = 0; i < frames; ++i) {
    const float wet = ec.wet.step();
    const float fb = ec.feedback.step();
    const float t = ec.time.step();
    // At least one frame back: the slot at the write position is not yet written and still holds
    // the oldest frame.
    const auto n = static_cast<std::size_t>(std::fmax(t, 1.0f));
    const std::size_t at = (ec.write - n) & ec.mask;
    for (int ch = 0; ch < 2; ++ch) {
      const float in = x[2 * i + ch];
      const float delayed = ec.line[2 * at + ch];
      // A 3.5 kHz one-pole low-pass inside the feedback loop, so each repeat comes back darker
      // than the last.
      const float damped = delayed + (ec.damping[ch] - delayed) * c + kAntiDenormal;
      ec.damping[ch] = damped;
      ec.line[2 * ec.write + ch] = in + fb * damped;
      x[2 * i + ch] = in + wet * damped;
    }
    ec.write = (ec.write + 1) & ec.mask;
  }
}

void EffectChain::run_reverb(float* x, std::size_t frames) {
  auto& rv = reverb_;
  for (std::size_t i = 0; i < frames; ++i) {
    const float wet = rv.wet.step();
    const float size = rv.size.step();
    // Taken before the channel loop, which overwrites x; otherwise the right channel would be fed
    // the left one's output.
    const float input = (x[2 * i] + x[2 * i + 1]) * 0.015f;
    for (int ch = 0; ch < 2; ++ch) {
      float sum = 0.0f;
      for (auto& comb : rv.combs[ch]) {
        const float y = comb.line[comb.index];
        // The weights add up to 1, so the damping adds no gain and size alone bounds the comb's
        // loop.
        comb.store = y * 0.78f + comb.store * 0.22f + kAntiDenormal;
        comb.line[comb.index] = input + comb.store * size;
        if (++comb.index == comb.line.size()) comb.index = 0;
        sum += y;
      }
      float acc = sum;
      // The allpasses run in series, each smearing the combs' sum into denser echoes.
      for (auto& ap : rv.allpasses[ch]) {
        const float b = ap.line[ap.index];
        ap.line[ap.index] = acc + b * 0.5f + kAntiDenormal;
        if (++ap.index == ap.line.size()) ap.index = 0;
        acc = b - acc;
      }
      x[2 * i + ch] += wet * acc;
    }
  }
}

}  // namespace orv::dj
