/*
 * Reduces interleaved stereo to a peak byte and an RMS byte per time bin, and packs the strip into
 * a blob and back. feed gathers a bin's largest sample and sum of squares until the frame count
 * reaches its end; close_bin turns them into bytes and opens the next. finish closes what is left
 * and moves the strip out, so a stream serves one track.
 */
#include "dj/analysis/waveform.hpp"

#include <algorithm>
#include <cmath>

namespace orv::dj {

namespace {

// Callers screen out NaN first, because std::min(1.0, NaN) gives 1.0 and would be stored as 255.
std::uint8_t to_byte(double v) {
  const double b = std::round(std::min(1.0, v) * 255.0);
  return static_cast<std::uint8_t>(std::clamp(b, 0.0, 255.0));
}

}  // namespace

WaveformStrip waveform_strip(std::span<const float> x, std::uint32_t rate) {
  WaveformStream stream(rate);
  stream.feed(x);
  return stream.finish();
}

// Edges come from the bin number, not from adding a rounded width, so rounding does not build up:
// at 11025 Hz bins begin at 0, 220 and 441. Below 50 Hz a bin can hold no frame; its 0/0 is not
// finite and is stored as 0.
void WaveformStream::close_bin(std::uint64_t to) {
  const double count = static_cast<double>(2 * (to > bin_from_ ? to - bin_from_ : 0));
  double rms = std::sqrt(sum_ / count);
  if (!std::isfinite(rms)) rms = 0.0;
  strip_.peaks.push_back(to_byte(std::isfinite(peak_) ? peak_ : 0.0));
  strip_.rms.push_back(to_byte(rms));
  ++bin_;
  bin_from_ = rate_ * bin_ / kWaveformBinsPerSec;
  bin_to_ = rate_ * (bin_ + 1) / kWaveformBinsPerSec;
  peak_ = 0.0f;
  sum_ = 0.0;
}

void WaveformStream::feed(std::span<const float> x) {
  if (rate_ == 0) return;
  if (frames_ == 0) bin_to_ = rate_ / kWaveformBinsPerSec;
  const std::size_t frames = x.size() / 2;
  for (std::size_t f = 0; f < frames; ++f, ++frames_) {
    while (frames_ >= bin_to_) close_bin(bin_to_);
    for (std::size_t s = 2 * f; s < 2 * f + 2; ++s) {
      const float a = std::fabs(x[s]);
      if (a > peak_) peak_ = a;  // NaN is ignored
      sum_ += static_cast<double>(x[s]) * static_cast<double>(x[s]);
    }
  }
}

WaveformStrip WaveformStream::finish() {
  if (frames_ == 0 || rate_ == 0) return {};
  // The last bin ends with the track.
  while (bin_from_ < frames_) close_bin(std::min(frames_, bin_to_));
  return std::move(strip_);
}

std::vector<std::uint8_t> to_blob(const WaveformStrip& strip) {
  const auto n = static_cast<std::uint32_t>(strip.peaks.size());
  std::vector<std::uint8_t> out;
  out.reserve(5 + 2 * static_cast<std::size_t>(n));
  out.push_back(2);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  out.insert(out.end(), strip.peaks.begin(), strip.peaks.end());
  std::vector<std::uint8_t> rms = strip.rms;
  rms.resize(n, 0);  // a strip always has as many RMS bytes as peaks
  out.insert(out.end(), rms.begin(), rms.end());
  return out;
}

std::optional<WaveformStrip> waveform_from_blob(std::span<const std::uint8_t> blob) {
  if (blob.size() < 5 || blob[0] != 2) return std::nullopt;
  // Held in 64 bits so that 2 * n + 5 cannot wrap; for n = 3 the blob must be exactly 11 bytes.
  const std::uint64_t n =
      static_cast<std::uint64_t>(blob[1]) | (static_cast<std::uint64_t>(blob[2]) << 8) |
      (static_cast<std::uint64_t>(blob[3]) << 16) | (static_cast<std::uint64_t>(blob[4]) << 24);
  if (blob.size() != 2 * n + 5) return std::nullopt;
  WaveformStrip strip;
  strip.peaks.assign(blob.begin() + 5, blob.begin() + 5 + static_cast<std::ptrdiff_t>(n));
  strip.rms.assign(blob.begin() + 5 + static_cast<std::ptrdiff_t>(n), blob.end());
  return strip;
}

}  // namespace orv::dj
