#include "playback/output/converter.hpp"

#include <soxr.h>

#include <algorithm>
#include <cstring>

namespace orv::playback::output {

namespace {
constexpr std::size_t kRefillFrames = 512;
}

void map_channels(const float* in, std::uint16_t in_channels, float* out,
                  std::uint16_t out_channels) {
  if (in_channels == out_channels) {
    std::memcpy(out, in, sizeof(float) * in_channels);
  } else if (in_channels == 1) {
    std::fill_n(out, out_channels, in[0]);
  } else if (out_channels == 1) {
    float sum = 0.0f;
    for (std::uint16_t c = 0; c < in_channels; ++c) sum += in[c];
    out[0] = sum / static_cast<float>(in_channels);
  } else {
    for (std::uint16_t c = 0; c < out_channels; ++c) out[c] = in[c % in_channels];
  }
}

SourceConverter::SourceConverter(std::unique_ptr<SampleSource> source, std::uint16_t out_channels,
                                 std::uint32_t out_rate)
    : source_(std::move(source)),
      out_channels_(std::max<std::uint16_t>(out_channels, 1)),
      out_rate_(std::max<std::uint32_t>(out_rate, 1)) {
  configure(source_->channels(), source_->sample_rate());
}

SourceConverter::~SourceConverter() {
  if (resampler_ != nullptr) soxr_delete(resampler_);
}

void SourceConverter::configure(std::uint16_t channels, std::uint32_t rate) {
  in_channels_ = std::max<std::uint16_t>(channels, 1);
  in_rate_ = rate == 0 ? out_rate_ : rate;
  raw_.resize(kRefillFrames * in_channels_);
  mid_.resize(kRefillFrames * out_channels_);
  if (resampler_ != nullptr) {
    soxr_delete(resampler_);
    resampler_ = nullptr;
  }
  if (in_rate_ != out_rate_) {
    soxr_error_t err = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    resampler_ = soxr_create(in_rate_, out_rate_, out_channels_, &err, &io, &quality, nullptr);
    if (err != nullptr) resampler_ = nullptr;  // plays at the wrong speed rather than not at all
  }
}

bool SourceConverter::format_changed() const {
  const std::uint16_t channels = std::max<std::uint16_t>(source_->channels(), 1);
  const std::uint32_t rate = source_->sample_rate() == 0 ? out_rate_ : source_->sample_rate();
  return channels != in_channels_ || rate != in_rate_;
}

// Reads up to `wanted_frames` (at most one refill) whole frames in the current format into
// `mid_`. Returns false when nothing more comes in this format.
bool SourceConverter::refill(std::size_t wanted_frames) {
  mid_pos_ = 0;
  mid_frames_ = 0;
  if (segment_ended_) return false;
  const std::size_t want = std::min(wanted_frames, kRefillFrames) * in_channels_;
  std::size_t got = 0;
  // The start of this segment may already have been read at the end of the last one.
  if (carry_pos_ < carry_.size()) {
    got = std::min(want, carry_.size() - carry_pos_);
    std::memcpy(raw_.data(), carry_.data() + carry_pos_, got * sizeof(float));
    carry_pos_ += got;
  }
  while (got < want) {
    const std::size_t n = source_->read(raw_.data() + got, want - got);
    if (n == 0) {
      source_ended_ = true;
      segment_ended_ = true;
      break;
    }
    if (format_changed()) {
      // These n samples open the next segment; keep them for it.
      carry_.assign(raw_.begin() + static_cast<std::ptrdiff_t>(got),
                    raw_.begin() + static_cast<std::ptrdiff_t>(got + n));
      carry_pos_ = 0;
      segment_ended_ = true;
      break;
    }
    got += n;
  }
  // A frame cut off by the end of the stream is completed with silence.
  const std::size_t frames = (got + in_channels_ - 1) / in_channels_;
  std::fill(raw_.begin() + static_cast<std::ptrdiff_t>(got),
            raw_.begin() + static_cast<std::ptrdiff_t>(frames * in_channels_), 0.0f);
  for (std::size_t f = 0; f < frames; ++f) {
    map_channels(raw_.data() + f * in_channels_, in_channels_, mid_.data() + f * out_channels_,
                 out_channels_);
  }
  mid_frames_ = frames;
  return frames > 0;
}

std::size_t SourceConverter::render(float* out, std::size_t frames) {
  std::size_t written = 0;
  while (written < frames && !done_) {
    float* dst = out + written * out_channels_;
    const std::size_t room = frames - written;
    // Without resampling only what this block needs is read, so a paused sink's source stops
    // exactly where the listener stopped hearing it. The resampler works in blocks and runs its
    // input ahead of its output by some 20-40 ms (more for low source rates).
    if (mid_pos_ == mid_frames_ && !segment_ended_) {
      refill(resampler_ == nullptr ? room : kRefillFrames);
    }
    const std::size_t avail = mid_frames_ - mid_pos_;
    if (resampler_ == nullptr) {
      if (avail > 0) {
        const std::size_t n = std::min(avail, room);
        std::memcpy(dst, mid_.data() + mid_pos_ * out_channels_, sizeof(float) * n * out_channels_);
        mid_pos_ += n;
        written += n;
        continue;
      }
    } else {
      std::size_t used = 0;
      std::size_t made = 0;
      // With the segment's input all given, a null input drains the resampler's tail.
      const float* in = avail > 0 ? mid_.data() + mid_pos_ * out_channels_ : nullptr;
      soxr_process(resampler_, in, avail, &used, dst, room, &made);
      mid_pos_ += used;
      written += made;
      if (made > 0 || used > 0) continue;
      if (avail > 0) break;  // the resampler took nothing: try again next block
    }
    // The current segment is fully played.
    if (source_ended_) {
      done_ = true;
    } else {
      segment_ended_ = false;
      configure(source_->channels(), source_->sample_rate());
    }
  }
  return written;
}

}  // namespace orv::playback::output
