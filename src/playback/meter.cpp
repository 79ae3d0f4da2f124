/*
 * Passes audio through unchanged while measuring it. Each read pulls a block from upstream and
 * feeds it sample by sample into running sums; whenever a window fills, the results are stored in
 * the shared atomics of `LevelTaps` and the sums start again. Window boundaries do not depend on
 * block sizes, so one read may publish several windows or none. Readers on other threads touch
 * only the atomics, never the sums or filters.
 */
#include "playback/meter.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

namespace orv::playback {

namespace {

// Peak takes the low 32 bits and RMS the high 32; the readers below rely on this layout.
std::uint64_t pack_levels(float peak, float rms) {
  return static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(peak)) |
         (static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(rms)) << 32);
}

}  // namespace

// Calling this and `rms()` in turn loads twice and may straddle two windows; `read()` takes both
// from one load.
float LevelTaps::peak() const {
  return std::bit_cast<float>(static_cast<std::uint32_t>(levels.load() & 0xffffffffu));
}

float LevelTaps::rms() const {
  return std::bit_cast<float>(static_cast<std::uint32_t>(levels.load() >> 32));
}

MeterLevels LevelTaps::read() const {
  MeterLevels out;
  const std::uint64_t packed = levels.load();
  out.peak = std::bit_cast<float>(static_cast<std::uint32_t>(packed & 0xffffffffu));
  out.rms = std::bit_cast<float>(static_cast<std::uint32_t>(packed >> 32));
  for (std::size_t i = 0; i < kMeterBands; ++i)
    out.bands[i] = std::bit_cast<float>(bands[i].load());
  return out;
}

BandFilter BandFilter::centred(float centre_hz, std::uint32_t sample_rate) {
  const float sr = static_cast<float>(std::max<std::uint32_t>(sample_rate, 1));
  // Keeps the centre below half the sample rate: at 22050 Hz the 14000 Hz band moves down to
  // 9922.5 Hz.
  const float fc = std::min(centre_hz, 0.45f * sr);
  const float w0 = 2.0f * std::numbers::pi_v<float> * fc / sr;
  // This is sin(w0) / (2 * Q) with Q = 2. The middle input coefficient is zero and the last is
  // -b0, which is why `run` needs only b0 * (x - x2).
  const float alpha = std::sin(w0) / 4.0f;
  const float a0 = 1.0f + alpha;
  BandFilter f;
  f.b0 = alpha / a0;
  f.a1 = -2.0f * std::cos(w0) / a0;
  f.a2 = (1.0f - alpha) / a0;
  return f;
}

LevelMeter::LevelMeter(std::unique_ptr<output::SampleSource> upstream, std::uint32_t sample_rate,
                       std::uint16_t channels)
    : upstream_(std::move(upstream)),
      taps_(std::make_shared<LevelTaps>(sample_rate, channels)),
      frame_channels_(std::max<std::uint16_t>(channels, 1)) {
  for (std::size_t i = 0; i < kMeterBands; ++i) {
    filters_[i] = BandFilter::centred(kMeterBandCentres[i], sample_rate);
  }
}

void LevelMeter::publish_window() {
  const float rms = std::sqrt(sum_squares_ / static_cast<float>(kMeterWindow));
  taps_->levels.store(pack_levels(peak_, rms));
  // Bands are averaged over mono frames, not samples: a stereo window of 2048 samples holds 1024.
  // The floor of 1 avoids dividing by zero when no frame was completed.
  const float frames = static_cast<float>(std::max<std::uint32_t>(frame_count_, 1));
  for (std::size_t i = 0; i < kMeterBands; ++i) {
    taps_->bands[i].store(std::bit_cast<std::uint32_t>(std::sqrt(band_sums_[i] / frames)));
  }
  // The mono sum and filter history are left alone because a frame can cross the boundary: with 6
  // channels, 2048 samples are 341 frames and 2 samples over.
  sum_squares_ = 0;
  peak_ = 0;
  window_count_ = 0;
  frame_count_ = 0;
  band_sums_.fill(0.0f);
}

void LevelMeter::measure(float x) {
  sum_squares_ += x * x;
  peak_ = std::max(peak_, std::fabs(x));
  mono_sum_ += x;
  if (++mono_count_ >= frame_channels_) {
    const float m = mono_sum_ / static_cast<float>(frame_channels_);
    mono_sum_ = 0;
    mono_count_ = 0;
    ++frame_count_;
    for (std::size_t i = 0; i < kMeterBands; ++i) {
      const float y = filters_[i].run(m);
      band_sums_[i] += y * y;
    }
  }
  if (++window_count_ == kMeterWindow) publish_window();
}

std::size_t LevelMeter::read(float* out, std::size_t max) {
  // A request for zero samples must not reach upstream, since the zero it returned would be taken
  // for the end. Once ended, upstream is not read again.
  if (ended_ || max == 0) return 0;
  const std::size_t n = upstream_->read(out, max);
  if (n == 0) {
    // A partial window is never published; the display drops to zero at the end.
    ended_ = true;
    taps_->finished.store(true);
    taps_->levels.store(0);
    for (auto& band : taps_->bands) band.store(0);
    return 0;
  }
  taps_->samples_played.fetch_add(n);
  for (std::size_t i = 0; i < n; ++i) measure(out[i]);
  return n;
}

}  // namespace orv::playback
