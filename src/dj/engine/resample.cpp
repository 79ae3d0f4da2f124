/*
 * Resamples interleaved stereo at any forward speed by running a cubic curve through the four
 * frames around the read position.
 */
#include "dj/engine/resample.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

namespace orv::dj {

std::size_t resample_cubic(double& position, std::span<const float> samples, double step,
                           std::span<float> out, std::size_t frames) {
  if (!std::isfinite(step) || !(step > 0.0) || samples.size() < 2 || frames == 0) return 0;
  const std::size_t total = samples.size() / 2;
  const std::size_t last = total - 1;
  const std::size_t n = std::min(out.size() / 2, frames);
  const float* s = samples.data();
  std::size_t written = 0;
  while (written < n && position < static_cast<double>(total)) {
    const auto k = static_cast<std::size_t>(position);
    const auto t = static_cast<float>(position - static_cast<double>(k));
    // The edge frame stands in for neighbours beyond either end, so within the last frame both
    // later points are that frame itself.
    const std::size_t i0 = k == 0 ? 0 : k - 1;
    const std::size_t i2 = std::min(k + 1, last);
    const std::size_t i3 = std::min(k + 2, last);
    const float t2 = t * t;
    const float t3 = t2 * t;
    for (int ch = 0; ch < 2; ++ch) {
      const float p0 = s[2 * i0 + ch];
      const float p1 = s[2 * k + ch];
      const float p2 = s[2 * i2 + ch];
      const float p3 = s[2 * i3 + ch];
      // At t = 0 this is exactly p1; at t = 0.5 it is (9 * (p1 + p2) - p0 - p3) / 16.
      out[2 * written + ch] =
          0.5f * ((3.0f * p1 - p0 - 3.0f * p2 + p3) * t3 +
                  (2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3) * t2 + (p2 - p0) * t + 2.0f * p1);
    }
    ++written;
    // The cap keeps the position finite when a huge step would overflow it.
    position = std::min(position + step, std::numeric_limits<double>::max());
  }
  return written;
}

}  // namespace orv::dj
