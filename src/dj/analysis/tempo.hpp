#pragma once
// Tempo and a constant-tempo beat grid from the mono mix: an onset-strength curve (the rise of
// the smoothed log energy of three bands: kick and bass, body, cymbals), its normalised
// autocorrelation over 60..200 BPM, candidate tempos from its strongest peaks folded into
// 70..200 BPM and scored by their beat harmonics, the metrical level where both a tempo and its
// double fit (chosen from the music, metrical_level.hpp, with a confidence no higher than that
// choice is clear), a refined beat period, and the beat phase that collects the most onset
// strength. Held tones alone (a chord with no beat) give no tempo.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace orv::dj {

struct TempoEstimate {
  float bpm = 0.0f;                 // 60..200
  float bpm_confidence = 0.0f;      // 0..1
  double beat_anchor_secs = 0.0;    // 0 <= anchor < interval
  double beat_interval_secs = 0.0;  // 60 / bpm
};

// Absent for silent, steady or beatless, too short (under about 2 s) or very low-rate input.
std::optional<TempoEstimate> analyze_tempo(std::span<const float> mono, std::uint32_t rate);

// The same estimate from the mono mix handed over in pieces of any length: it keeps a few
// numbers for every 512 samples, not the samples.
class TempoStream {
 public:
  explicit TempoStream(std::uint32_t rate);
  ~TempoStream();
  TempoStream(TempoStream&&) noexcept;
  TempoStream& operator=(TempoStream&&) noexcept;

  void feed(std::span<const float> mono);
  // Once, after the last piece.
  std::optional<TempoEstimate> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The mean of the linearly interpolated autocorrelation at the first (up to four) multiples of
// the candidate's lag, in onset frames; 0 when even the first does not fit.
double score_tempo_candidate(std::span<const double> ac, double onset_rate, double bpm);

// Folds a tempo into low..high (at least an octave wide) by doubling and halving; anything but a
// positive number gives `low`.
double fold_bpm(double bpm, double low = 60.0, double high = 200.0);

// Median of a non-empty sequence (mean of the middle two for an even count).
double median_f64(std::span<const double> values);

}  // namespace orv::dj
