#pragma once
// Musical key in Camelot notation: the mono mix reduced to about 11 kHz, a pitch-class profile
// (chroma) summed from the magnitude spectra of Hann-windowed 4096-point frames between 55 Hz
// and 1760 Hz, correlated with the 24 rotations of the Krumhansl-Kessler major and minor
// profiles; the best key is named when it correlates at least 0.5.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace orv::dj {

struct KeyEstimate {
  std::string key_camelot;   // "1A".."12A", "1B".."12B"
  float key_confidence = 0;  // 4 x (best - runner-up correlation), 0..1
};

// Absent for input under 5 seconds, silence, or no key correlating at least 0.5.
std::optional<KeyEstimate> detect_key(std::span<const float> mono, std::uint32_t rate);
// The same key from the whole mix at once, as a reference for the stream.
std::optional<KeyEstimate> detect_key_plain(std::span<const float> mono, std::uint32_t rate);

// The same estimate from the mono mix handed over in pieces of any length: it keeps one frame of
// the reduced mix and the chroma, not the samples.
class KeyStream {
 public:
  explicit KeyStream(std::uint32_t rate);
  ~KeyStream();
  KeyStream(KeyStream&&) noexcept;
  KeyStream& operator=(KeyStream&&) noexcept;

  void feed(std::span<const float> mono);
  // Once, after the last piece.
  std::optional<KeyEstimate> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The key of a pitch-class profile (index 0 = C); absent below the acceptance threshold (a
// profile correlation of 0.5).
std::optional<KeyEstimate> key_from_chroma(const std::array<double, 12>& chroma);

// How a rate is reduced, and the FFT bins of 55..1760 Hz.
struct KeyBins {
  std::uint32_t decimation = 1;
  double reduced_rate = 0.0;
  std::size_t k_min = 0;
  std::size_t k_max = 0;
};
KeyBins key_bins(std::uint32_t rate);

// Camelot code of a tonic pitch class (0 = C) and mode.
std::string camelot_code(int pitch_class, bool minor);

}  // namespace orv::dj
