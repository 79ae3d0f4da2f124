#include "dj/analysis/waveform.hpp"

#include <algorithm>
#include <cmath>

namespace orv::dj {

namespace {

std::uint8_t to_byte(double v) {
  const double b = std::round(std::min(1.0, v) * 255.0);
  return static_cast<std::uint8_t>(std::clamp(b, 0.0, 255.0));
}

}  // namespace

WaveformStrip waveform_strip(std::span<const float> x, std::uint32_t rate) {
  WaveformStrip strip;
  const std::uint64_t frames = x.size() / 2;
  if (frames == 0 || rate == 0) return strip;
  const std::uint64_t bins = (frames * kWaveformBinsPerSec + rate - 1) / rate;
  strip.peaks.resize(bins);
  strip.rms.resize(bins);
  for (std::uint64_t i = 0; i < bins; ++i) {
    const std::uint64_t from = rate * i / kWaveformBinsPerSec;
    const std::uint64_t to = std::min(frames, rate * (i + 1) / kWaveformBinsPerSec);
    float peak = 0.0f;
    double sum = 0.0;
    for (std::uint64_t s = 2 * from; s < 2 * to; ++s) {
      const float a = std::fabs(x[s]);
      if (a > peak) peak = a;  // NaN is ignored
      sum += static_cast<double>(x[s]) * static_cast<double>(x[s]);
    }
    const double count = static_cast<double>(2 * (to > from ? to - from : 0));
    double rms = std::sqrt(sum / count);
    if (!std::isfinite(rms)) rms = 0.0;
    strip.peaks[i] = to_byte(std::isfinite(peak) ? peak : 0.0);
    strip.rms[i] = to_byte(rms);
  }
  return strip;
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
