#pragma once
// Tempo and a constant-tempo beat grid from the mono mix: an onset-strength curve (the rise of
// log frame energy), its normalised autocorrelation over 60..200 BPM, the best lag's tempo, its
// half and its double folded into 70..180 BPM and scored by their beat harmonics, a refined beat
// period, and the beat phase that collects the most onset strength.
//
// `analyze_tempo` mends three faults of that method as it stands (`analyze_tempo_plain`). Frame
// energies are taken through a window twice the frame and smoothed before the logarithm: held
// tones beat at a few tens of hertz, which plain frames every 512 samples fold into the tempo
// range, so that a chord under any beat read as one tempo (held tones alone now give no tempo).
// The next strongest autocorrelation peaks are scored too: a pattern repeating every beat and a
// half read as two thirds of its tempo. And where a tempo and its double are both in range, the
// accents halfway between the slower one's beats (each of three bands, kick and bass, body and
// cymbals, counting alike) choose: the harmonic scores favour the slower, so the standard rock
// beat (kick on one and three, snare on two and four) read at half its tempo.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace orv::dj {

struct TempoEstimate {
  float bpm = 0.0f;                 // 70..180
  float bpm_confidence = 0.0f;      // 0..1
  double beat_anchor_secs = 0.0;    // 0 <= anchor < interval
  double beat_interval_secs = 0.0;  // 60 / bpm
};

// Absent for silent, steady or beatless, too short (under about 2 s) or very low-rate input.
std::optional<TempoEstimate> analyze_tempo(std::span<const float> mono, std::uint32_t rate);

// The method without the mends, for comparison: absent only for silent or perfectly steady, too
// short or very low-rate input.
std::optional<TempoEstimate> analyze_tempo_plain(std::span<const float> mono, std::uint32_t rate);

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

// The candidate tempos of the lags' tempos given (each, its half and its double, folded into
// 70..180, one of those less than 0.1 BPM apart), and the one of them with the highest score, the
// later on a tie.
double choose_tempo_candidate(std::span<const double> ac, double onset_rate,
                              std::span<const double> lag_tempos);

// How far a score stands above the autocorrelation's median, over the span from it to 1: whole
// from 0.8 of that span up, 0 at or below the median.
float tempo_confidence(double score, double median);

// Folds a tempo into low..high (at least an octave wide) by doubling and halving; anything but a
// positive number gives `low`.
double fold_bpm(double bpm, double low = 70.0, double high = 180.0);

// Median of a non-empty sequence (mean of the middle two for an even count).
double median_f64(std::span<const double> values);

}  // namespace orv::dj
