#include "dj/analysis/metrical_level.hpp"

#include <algorithm>
#include <cmath>

namespace orv::dj {

namespace {

double at(std::span<const double> x, double t) {
  const auto i = static_cast<std::size_t>(t);
  const double f = t - static_cast<double>(i);
  return (1.0 - f) * x[i] + f * x[i + 1];
}

// The mean of `x` at start, start + period, ... below `end`.
double grid_mean(std::span<const double> x, double start, double period, double end) {
  double sum = 0.0;
  int count = 0;
  for (double t = start; t < end; t += period) {
    sum += at(x, t);
    ++count;
  }
  return count ? sum / count : 0.0;
}

double clamp1(double v) {
  return std::clamp(v, -1.0, 1.0);
}

// The cues' weights and their neutral points: where a cue's share reads as neither level. The
// accents between the beats weigh most: a snare between kicks brings their share near or above
// 0.7, hats and a bass line's syncopations alone stay near 0.2..0.4.
constexpr double kAccentWeight = 1.0, kAccentEven = 0.5, kAccentSpan = 0.25;
// Splits of the faster level's beats: straight eighths under it read 0.4..0.7, nothing there
// reads near 0. Sixteenths under the slower level read the same, so it weighs less.
constexpr double kSplitWeight = 0.75, kSplitEven = 0.25, kSplitSpan = 0.15, kUnsplitShare = 0.5;
// The low band between the slower level's beats: a walking bass or a kick on every beat of the
// faster level; a driving bass in eighths looks the same, so it only leans.
constexpr double kLowWeight = 0.25, kLowEven = 0.4, kLowSpan = 0.4, kQuietLowShare = 0.5;
// The preference for tempos near 120 BPM: a full vote for an octave's difference in distance.
constexpr double kPreferWeight = 0.25, kPreferredBpm = 120.0;

}  // namespace

double offset_share(std::span<const double> x, double period, double frac) {
  const double n = static_cast<double>(x.size());
  if (!(period >= 1.0) || n < 3.0) return 0.0;
  const double usable = n - 2.0;  // interpolation reads one value past each position
  const double window = std::min(8.0 * period, usable);
  double on = 0.0, off = 0.0;
  for (double w0 = 0.0; w0 + window <= usable; w0 += 4.0 * period) {
    const double end = w0 + window;
    double best = -1.0, best_phase = 0.0;
    for (double phase = 0.0; phase < period; phase += 1.0) {
      const double m = grid_mean(x, w0 + phase, period, end);
      if (m > best) best = m, best_phase = phase;
    }
    const double start = w0 + best_phase + frac * period;
    on += best;
    off += start < end ? grid_mean(x, start, period, end) : 0.0;
  }
  return on > 0.0 ? off / on : 0.0;
}

LevelChoice choose_metrical_level(const LevelCurves& curves, double fr, double slow_bpm) {
  const double slow_period = 60.0 * fr / slow_bpm;
  const double fast_period = slow_period / 2.0;

  const double accents = offset_share(curves.loud, slow_period, 0.5);
  // Splits of the faster level's beats count only where that level is a pulse at all: swung
  // eighths, two thirds into each slow beat, fall a third into every other fast beat.
  double split = 0.0, fast_pulse = 0.0;
  for (const auto* curve : {&curves.sharp, &curves.sharp_high}) {
    if (curve->empty()) continue;
    split = std::max({split, offset_share(*curve, fast_period, 0.5),
                      offset_share(*curve, fast_period, 1.0 / 3.0),
                      offset_share(*curve, fast_period, 2.0 / 3.0)});
    fast_pulse = std::max(fast_pulse, offset_share(*curve, slow_period, 0.5));
  }
  split = std::min(split, fast_pulse);
  const double low = offset_share(curves.low, slow_period, 0.5);
  const double prefer = std::fabs(std::log2(slow_bpm / kPreferredBpm)) -
                        std::fabs(std::log2(2.0 * slow_bpm / kPreferredBpm));

  // A low band quiet between the slower beats speaks only softly for them: a kick on one and
  // three (rock at the faster tempo) leaves it just as quiet as a kick on every slow beat.
  double low_vote = clamp1((low - kLowEven) / kLowSpan);
  if (low_vote < 0.0) low_vote *= kQuietLowShare;
  // Nothing between the faster level's beats speaks only softly for the slower one: beats are
  // left whole as often as not (a kick and snare alone, a ride on every beat), the more so the
  // faster they are.
  double split_vote = clamp1((split - kSplitEven) / kSplitSpan);
  if (split_vote < 0.0) split_vote *= kUnsplitShare;
  const double vote =
      (kAccentWeight * clamp1((accents - kAccentEven) / kAccentSpan) + kSplitWeight * split_vote +
       kLowWeight * low_vote + kPreferWeight * clamp1(prefer)) /
      (kAccentWeight + kSplitWeight + kLowWeight + kPreferWeight);
  return {vote > 0.0, std::fabs(vote)};
}

}  // namespace orv::dj
