/*
 * Moves stereo audio from the ring into the device buffer, straight across at equal rates and
 * otherwise in pieces through the scratch buffer. Between pieces and callbacks, CueFeed keeps two
 * input frames and a fractional phase, so interpolation continues across the seam. Missing input
 * becomes silence.
 */
#include "dj/engine/cue_feed.hpp"

#include <algorithm>
#include <cmath>

namespace orv::dj {

CueFeed make_cue_feed(SpscRingConsumer<float> ring, std::uint32_t engine_rate,
                      std::uint32_t cue_rate) {
  CueFeed feed;
  feed.ring = std::move(ring);
  feed.ratio = cue_rate == 0 ? 1.0 : static_cast<double>(engine_rate) / cue_rate;
  if (engine_rate != cue_rate) feed.scratch.assign(kCueScratchSamples, 0.0f);
  return feed;
}

namespace {

void copy_from_ring(SpscRingConsumer<float>& ring, float* dst, std::size_t samples) {
  std::size_t at = 0;
  ring.consume(samples, [&](const float* p, std::size_t len) {
    std::copy_n(p, len, dst + at);
    at += len;
  });
}

}  // namespace

void device_output_callback(CueFeed& f, float* buffer, std::size_t samples) {
  if (samples % 2 == 1) {
    buffer[samples - 1] = 0.0f;
    --samples;
  }
  if (f.scratch.empty()) {
    const std::size_t count = std::min(samples / 2, f.ring.readable() / 2);
    if (count > 0) copy_from_ring(f.ring, buffer, 2 * count);
    std::fill(buffer + 2 * count, buffer + samples, 0.0f);
    return;
  }

  const double ratio = f.ratio;
  // From 48000 to 44100 Hz a piece is at most 7526 output frames, which keeps its input within the
  // 8196 frames the scratch holds.
  const std::size_t chunk =
      std::max<std::size_t>(1, static_cast<std::size_t>(std::floor(8192.0 / ratio)));
  float* s = f.scratch.data();
  for (std::size_t start = 0; start < samples; start += 2 * chunk) {
    const std::size_t k = std::min(2 * chunk, samples - start) / 2;
    if (k == 0) continue;
    float* out = buffer + start;
    const double last_f = std::floor(static_cast<double>(k - 1) * ratio + f.phase);
    const std::size_t last = last_f > 0.0 ? static_cast<std::size_t>(last_f) : 0;
    const std::size_t need = last + 2 > f.carried ? last + 2 - f.carried : 0;
    // Too little input silences the whole piece and leaves the ring untouched, so its frames stay
    // for a later piece.
    if (f.ring.readable() / 2 < need) {
      std::fill_n(out, 2 * k, 0.0f);
      f.phase = 0.0;
      continue;
    }
    std::copy_n(f.carry, 2 * f.carried, s);
    if (need > 0) copy_from_ring(f.ring, s + 2 * f.carried, 2 * need);
    for (std::size_t i = 0; i < k; ++i) {
      const double pos = static_cast<double>(i) * ratio + f.phase;
      const auto j = static_cast<std::size_t>(pos);
      const auto frac = static_cast<float>(pos - static_cast<double>(j));
      out[2 * i] = s[2 * j] + (s[2 * j + 2] - s[2 * j]) * frac;
      out[2 * i + 1] = s[2 * j + 1] + (s[2 * j + 3] - s[2 * j + 1]) * frac;
    }
    // The next piece interpolates from frame last on, so that frame and its successor are carried
    // and the phase is re-based to it: ratio 0.5 with 4 frames from phase 0 gives last = 1 and
    // phase 1.0.
    std::copy_n(s + 2 * last, 4, f.carry);
    f.carried = 2;
    f.phase = f.phase + ratio * static_cast<double>(k) - static_cast<double>(last);
  }
}

}  // namespace orv::dj
