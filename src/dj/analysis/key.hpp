#pragma once
// Musical key in Camelot notation: the mono mix reduced to about 11 kHz, a pitch-class profile
// summed from Hann-windowed 4096-point spectra between 55 Hz and 1760 Hz, correlated with the 24
// rotations of the Krumhansl-Kessler major and minor profiles.
#include <array>
#include <cstddef>
#include <cstdint>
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

// The key of a pitch-class profile (index 0 = C); absent below the acceptance threshold.
std::optional<KeyEstimate> key_from_chroma(const std::array<double, 12>& chroma);

// How a rate is reduced and which FFT bins are summed.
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
