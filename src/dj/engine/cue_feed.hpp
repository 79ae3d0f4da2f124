#pragma once
// The cue device's data callback: drains the cue ring that the render callback fills at the
// engine rate, converting by linear interpolation when the cue device runs at another rate.
// It never blocks or allocates and always fills the whole device buffer.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dj/engine/spsc_ring.hpp"

namespace orv::dj {

struct CueFeed {
  std::vector<float> scratch;                 // 16392 samples when converting, empty at equal rates
  float carry[4] = {0.0f, 0.0f, 0.0f, 0.0f};  // the last two input frames of the last piece
  std::size_t carried = 0;
  double phase = 0.0;  // read position of the next output frame, from the first carried frame
  SpscRingConsumer<float> ring;
  double ratio = 1.0;  // engine rate / cue device rate
};

inline constexpr std::size_t kCueScratchSamples = 16392;

CueFeed make_cue_feed(SpscRingConsumer<float> ring, std::uint32_t engine_rate,
                      std::uint32_t cue_rate);

// Fills `samples` interleaved stereo values (an odd last sample is set to 0).
void device_output_callback(CueFeed& feed, float* buffer, std::size_t samples);

}  // namespace orv::dj
