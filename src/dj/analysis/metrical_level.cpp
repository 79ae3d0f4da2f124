/*
 * Compares a curve's mean on its best-fitting beat grid with its mean at a fixed fraction of a
 * period later, summing both over overlapping windows before dividing.
 */
#include "dj/analysis/metrical_level.hpp"

#include <algorithm>
#include <cmath>

namespace orv::dj {

namespace {

double at(std::span<const double> x, double t) {
  // Needs 0 <= t < x.size() - 1; t = 2.25 gives 0.75 x[2] + 0.25 x[3].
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

}  // namespace

double offset_share(std::span<const double> x, double period, double frac) {
  const double n = static_cast<double>(x.size());
  if (!(period >= 1.0) || n < 3.0) return 0.0;
  const double usable = n - 2.0;  // interpolation reads one value past each position
  const double window = std::min(8.0 * period, usable);
  double on = 0.0, off = 0.0;
  // Windows advance by half their full length. Input shorter than eight periods gets one window
  // spanning all usable positions.
  for (double w0 = 0.0; w0 + window <= usable; w0 += 4.0 * period) {
    const double end = w0 + window;
    double best = -1.0, best_phase = 0.0;
    for (double phase = 0.0; phase < period; phase += 1.0) {
      const double m = grid_mean(x, w0 + phase, period, end);
      if (m > best) best = m, best_phase = phase;
    }
    const double start = w0 + best_phase + frac * period;
    on += best;
    // An offset grid starting past the window adds nothing.
    off += start < end ? grid_mean(x, start, period, end) : 0.0;
  }
  return on > 0.0 ? off / on : 0.0;
}

}  // namespace orv::dj
