#pragma once
// The deck's variable-speed reader: 4-point Catmull-Rom interpolation over interleaved stereo.
#include <cstddef>
#include <span>

namespace orv::dj {

// Reads up to `frames` frames (and at most what `out` holds) from `samples` starting at
// `position` (in input frames, updated in place) with `step` input frames per output frame.
// Returns the frames written; fewer than asked means the end of the input was reached. Nothing is
// read when the step is not a finite number above 0 or the input holds fewer than 2 samples.
std::size_t resample_cubic(double& position, std::span<const float> samples, double step,
                           std::span<float> out, std::size_t frames);

}  // namespace orv::dj
