#pragma once
// The waveform strip: a loudness outline of a track, one peak byte and one RMS byte per 20 ms,
// and its stored form (the waveform blob of the analysis cache).
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace orv::dj {

inline constexpr std::uint32_t kWaveformBinsPerSec = 50;

struct WaveformStrip {
  std::vector<std::uint8_t> peaks;  // largest absolute sample, 0..1 as 0..255
  std::vector<std::uint8_t> rms;    // root mean square, 0..1 as 0..255
  std::uint32_t bins_per_sec = kWaveformBinsPerSec;

  friend bool operator==(const WaveformStrip&, const WaveformStrip&) = default;
};

// Over interleaved stereo samples; both channels of every frame count.
WaveformStrip waveform_strip(std::span<const float> interleaved, std::uint32_t rate);

// The same strip built from a track handed over in pieces of any length, holding only the bin
// under way.
class WaveformStream {
 public:
  explicit WaveformStream(std::uint32_t rate) : rate_(rate) {}
  void feed(std::span<const float> interleaved);
  WaveformStrip finish();

 private:
  void close_bin(std::uint64_t to);

  std::uint32_t rate_;
  WaveformStrip strip_;
  std::uint64_t frames_ = 0;
  std::uint64_t bin_ = 0;       // the bin under way
  std::uint64_t bin_from_ = 0;  // its first frame
  std::uint64_t bin_to_ = 0;    // one past its last
  float peak_ = 0.0f;
  double sum_ = 0.0;
};

// The stored form: format byte 2, the bin count (u32 little-endian), the peaks, then the RMS.
std::vector<std::uint8_t> to_blob(const WaveformStrip& strip);
// Reads the stored form back; nothing when the bytes are not exactly that layout.
std::optional<WaveformStrip> waveform_from_blob(std::span<const std::uint8_t> blob);

}  // namespace orv::dj
