#pragma once
// A fixed-ratio resampler for the key and tempo stage: a windowed-sinc filter (Kaiser, about
// 75 dB of stopband) read at any fraction of a sample through a table of 256 phases with linear
// interpolation between them. The read position advances by a 32.32 fixed-point step, so the
// ratio holds to 10^-9 over any length: the key comes out exact.
//
// The input must carry nothing above `passband()` (in cycles per input sample: 0.45 of the lower
// of the two rates). Between that and its first image the filter has room for its transition, so
// a few taps do: 48 at a step below 1, 24 at 1.12, 16 from 1.4.
//
// The filter is centred on the read position: output frame m is input frame m x step, with no
// delay. Input before the first frame and after `finish` counts as silence. Channels arrive
// planar and leave interleaved. Nothing allocates after construction.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "playback/phase_vocoder.hpp"

namespace orv::playback {

class PolyphaseResampler {
 public:
  // `step`: input frames per output frame (finite, > 0). At most `max_push` frames are committed
  // after a pull that made all the output it could (fewer frames than it was given room for).
  PolyphaseResampler(double step, std::uint16_t channels, std::size_t max_push);

  // Where the next input frames of `channel` go; `commit` then takes `frames` of every channel.
  float* input(std::uint16_t channel);
  void commit(std::size_t frames);
  // The input ends here: the output runs up to its last frame and stops.
  void finish();
  // Writes up to `max_frames` interleaved output frames and returns how many.
  std::size_t pull(float* out, std::size_t max_frames);

  std::size_t taps() const { return taps_; }
  // The highest input frequency the output keeps, in cycles per input sample.
  double passband() const { return passband_; }

 private:
  double passband_;
  std::size_t taps_;
  std::size_t half_;
  std::uint16_t channels_;
  std::uint64_t step_;                  // 32.32 fixed point
  AlignedFloats table_;                 // 257 rows of taps: the kernel at phase j / 256
  AlignedFloats delta_;                 // 256 rows: row j + 1 less row j
  std::vector<AlignedFloats> buffers_;  // each channel's input, planar
  std::vector<float*> pointers_;        // their data
  AlignedFloats coefficients_;
  std::size_t filled_;
  std::size_t index_;  // the buffer index of the whole part of the read position
  std::uint32_t fraction_ = 0;
  std::size_t end_ = 0;  // with `ended_`: the buffer index where the input ended
  bool ended_ = false;
};

}  // namespace orv::playback
