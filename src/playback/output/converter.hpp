#pragma once
// Brings one source to a mixer's format: its channels mapped to the output's count, then its rate
// converted with soxr. Handles sources that change format while playing.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "playback/output/sample_source.hpp"

struct soxr;

namespace orv::playback::output {

// Maps one frame of `in_channels` samples onto `out_channels`: equal counts copy, mono spreads
// to every output, a mono output averages the inputs, otherwise output c takes input c modulo
// the input count.
void map_channels(const float* in, std::uint16_t in_channels, float* out,
                  std::uint16_t out_channels);

class SourceConverter {
 public:
  SourceConverter(std::unique_ptr<SampleSource> source, std::uint16_t out_channels,
                  std::uint32_t out_rate);
  ~SourceConverter();
  SourceConverter(const SourceConverter&) = delete;
  SourceConverter& operator=(const SourceConverter&) = delete;

  // Writes up to `frames` output frames; fewer only once the source has ended and everything
  // it gave has been played (then `done()` is true).
  std::size_t render(float* out, std::size_t frames);
  bool done() const { return done_; }

 private:
  void configure(std::uint16_t channels, std::uint32_t rate);
  bool refill(std::size_t wanted_frames);
  bool format_changed() const;

  std::unique_ptr<SampleSource> source_;
  std::uint16_t out_channels_;
  std::uint32_t out_rate_;
  std::uint16_t in_channels_ = 0;
  std::uint32_t in_rate_ = 0;
  soxr* resampler_ = nullptr;
  std::vector<float> raw_;  // the source's samples of one refill
  // Samples read at the end of a segment that turned out to be in the next format.
  std::vector<float> carry_;
  std::size_t carry_pos_ = 0;
  std::vector<float> mid_;  // the same frames mapped to the output channels
  std::size_t mid_frames_ = 0;
  std::size_t mid_pos_ = 0;
  bool segment_ended_ = false;  // the source ended or is about to change format
  bool source_ended_ = false;
  bool done_ = false;
};

}  // namespace orv::playback::output
