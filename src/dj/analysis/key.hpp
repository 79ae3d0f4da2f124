#pragma once
// Musical key in Camelot notation: the mono mix reduced to about 11 kHz, a pitch-class profile
// summed from the tones (spectral peaks above the noise, harmonics of lower tones left out) of
// Hann-windowed 4096-point spectra between 40 Hz and 1760 Hz, each frame's bass note (its lowest
// tone standing apart from the chord above it, and the octaves no stronger than its harmonics)
// at half the weight of the chord's tones, however low those are voiced, correlated with the 24
// rotations of the Krumhansl-Kessler major and minor profiles; the final chord's match (its tones
// above the bass note, however low the chord is voiced) with each key's tonic triad tells a key
// from its dominant or relative where the profiles are close, a song closing on a plain tonic
// chord of a key its notes fit is in that key, and a minor song leaning on its harmonic-minor
// dominant keeps its key.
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
  float key_confidence = 0;  // 4 x (best - runner-up score) over the weights summed, 0..1
};

// Absent for input under 5 seconds, silence, or no key correlating at least 0.5.
std::optional<KeyEstimate> detect_key(std::span<const float> mono, std::uint32_t rate);

// The same estimate from the mono mix handed over in pieces of any length: it keeps one frame of
// the reduced mix and twelve numbers for every frame read, not the samples.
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
// profile correlation of 0.5). `final_chord` (all zero for none) is the pitch-class profile of
// the closing chord; half its correlation with a key's tonic triad is added to the key's score.
std::optional<KeyEstimate> key_from_chroma(const std::array<double, 12>& chroma);
std::optional<KeyEstimate> key_from_chroma(const std::array<double, 12>& chroma,
                                           const std::array<double, 12>& final_chord);

// How a rate is reduced, and the FFT bins of 55..1760 Hz (tones down to 40 Hz count too, for the
// lowest bass notes).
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
