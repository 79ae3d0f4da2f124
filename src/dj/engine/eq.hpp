#pragma once
// The deck's three-band equaliser: a Linkwitz-Riley crossover at 250 Hz and 2500 Hz (an all-pass
// on the low band keeps the bands in phase), a gain per band and a click-free kill per band.
#include <cstddef>
#include <cstdint>

#include "dj/engine/dsp.hpp"

namespace orv::dj {

struct EqBand {
  float gain_db = 0.0f;  // last set gain, -26..+6 dB
  Smoother gain{1.0f, 1.0f, 1.0f};
  float kill_current = 1.0f;  // 1 = band on, 0 = killed
  float kill_target = 1.0f;
  float kill_step = 1.0f;  // linear ramp per frame (5 ms)
  bool kill = false;
};

class ThreeBandEq {
 public:
  explicit ThreeBandEq(std::uint32_t rate);

  // Band 0 low, 1 mid, 2 high; other band numbers are ignored.
  void set_gain_db(std::uint8_t band, float gain_db);
  void set_kill(std::uint8_t band, bool on);

  const EqBand& band(std::size_t i) const { return bands_[i]; }

  // Runs in place over `frames` interleaved stereo frames.
  void process(float* interleaved, std::size_t frames);

 private:
  enum Section { L1, L2, LA, H1, H2, M1, M2, T1, T2, kSections };

  EqBand bands_[3];
  BiquadCoefs lp250_, hp250_, ap2500_, lp2500_, hp2500_;
  BiquadState state_[kSections][2];
};

}  // namespace orv::dj
