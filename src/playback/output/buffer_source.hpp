#pragma once
// A source over samples held in memory (generated tones, short effects, tests).
#include <algorithm>
#include <cstring>
#include <vector>

#include "playback/output/sample_source.hpp"

namespace orv::playback::output {

class BufferSource final : public SampleSource {
 public:
  // `max_read` limits how many samples one read hands out (0: no limit), to model sources that
  // deliver in small pieces.
  BufferSource(std::vector<float> samples, std::uint16_t channels, std::uint32_t sample_rate,
               std::size_t max_read = 0)
      : samples_(std::move(samples)),
        channels_(channels),
        sample_rate_(sample_rate),
        max_read_(max_read) {}

  std::uint16_t channels() const override { return channels_; }
  std::uint32_t sample_rate() const override { return sample_rate_; }
  std::size_t read(float* out, std::size_t max) override {
    std::size_t n = std::min(max, samples_.size() - pos_);
    if (max_read_ != 0) n = std::min(n, max_read_);
    if (n == 0) return 0;
    std::memcpy(out, samples_.data() + pos_, n * sizeof(float));
    pos_ += n;
    return n;
  }
  std::size_t position() const { return pos_; }

 private:
  std::vector<float> samples_;
  std::uint16_t channels_;
  std::uint32_t sample_rate_;
  std::size_t max_read_;
  std::size_t pos_ = 0;
};

}  // namespace orv::playback::output
