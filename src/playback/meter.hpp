#pragma once
// The level meter: a pass-through stage on the main track's sink that measures every sample it
// hands on (after the key/tempo stage, before the sink's volume) and publishes peak, RMS and 11
// band levels through lock-free cells. Levels are linear amplitudes (full scale 1.0).
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "playback/output/sample_source.hpp"

namespace orv::playback {

inline constexpr std::size_t kMeterBands = 11;
inline constexpr std::size_t kMeterWindow = 2048;  // samples of all channels together
inline constexpr std::array<float, kMeterBands> kMeterBandCentres = {
    63, 125, 250, 500, 1000, 1800, 3000, 5000, 8000, 11000, 14000};

struct MeterLevels {
  float rms = 0.0f;
  float peak = 0.0f;
  std::array<float, kMeterBands> bands{};
};

// Written only by the audio thread, read by the player's owner without a lock. Peak and RMS go
// out as one 64-bit store so they always belong to the same window; each band is its own cell.
struct LevelTaps {
  LevelTaps(std::uint32_t rate, std::uint16_t channel_count)
      : sample_rate(rate), channels(channel_count) {}

  std::atomic<std::uint64_t> samples_played{0};  // all channels counted
  std::atomic<bool> finished{false};
  std::atomic<std::uint64_t> levels{0};  // peak bits low, RMS bits high
  std::array<std::atomic<std::uint32_t>, kMeterBands> bands{};
  const std::uint32_t sample_rate;
  const std::uint16_t channels;

  float peak() const;
  float rms() const;
  MeterLevels read() const;
};

// One band-pass biquad (constant 0 dB peak gain, Q 2).
struct BandFilter {
  float b0 = 0, a1 = 0, a2 = 0;
  float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  static BandFilter centred(float centre_hz, std::uint32_t sample_rate);
  float run(float x) {
    const float y = b0 * (x - x2) - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
};

class LevelMeter final : public output::SampleSource {
 public:
  // `sample_rate` and `channels` describe the metered stream (the stage's when there is one).
  LevelMeter(std::unique_ptr<output::SampleSource> upstream, std::uint32_t sample_rate,
             std::uint16_t channels);

  std::shared_ptr<LevelTaps> taps() const { return taps_; }

  std::uint16_t channels() const override { return upstream_->channels(); }
  std::uint32_t sample_rate() const override { return upstream_->sample_rate(); }
  std::size_t read(float* out, std::size_t max) override;

 private:
  void measure(float x);
  void publish_window();

  std::unique_ptr<output::SampleSource> upstream_;
  std::shared_ptr<LevelTaps> taps_;
  bool ended_ = false;
  float sum_squares_ = 0;
  float peak_ = 0;
  std::uint32_t window_count_ = 0;
  float mono_sum_ = 0;
  std::uint16_t mono_count_ = 0;
  std::uint16_t frame_channels_;
  std::uint32_t frame_count_ = 0;
  std::array<BandFilter, kMeterBands> filters_;
  std::array<float, kMeterBands> band_sums_{};
};

}  // namespace orv::playback
