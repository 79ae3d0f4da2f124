#include "dj/analysis/tempo.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace orv::dj {

namespace {

constexpr std::size_t kFrame = 1024;
constexpr std::size_t kHop = 512;

double interp(std::span<const double> v, double x) {
  const auto i = static_cast<std::size_t>(std::floor(x));
  const double f = x - static_cast<double>(i);
  return (1.0 - f) * v[i] + f * v[i + 1];
}

// Onset strength collected along a beat grid that starts at `start` with period `p`.
double grid_sum(std::span<const double> s, double start, double p) {
  const double n = static_cast<double>(s.size());
  double sum = 0.0;
  for (std::size_t k = 0;; ++k) {
    const double x = start + static_cast<double>(k) * p;
    if (!(x < n)) break;
    if (x < 0.0) continue;
    const double fl = std::floor(x);
    if (fl + 1.0 >= n) continue;
    sum += interp(s, x);
  }
  return sum;
}

// Every lag's value is written to its own slot, so the halves never share state.
void bpm_autocorr_worker(std::span<const double> c, double v, std::span<double> ac) {
  const std::size_t n = c.size();
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, ac.size(), 8),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t lag = r.begin(); lag != r.end(); ++lag) {
                        double sum = 0.0;
                        for (std::size_t i = 0; i + lag < n; ++i) sum += c[i] * c[i + lag];
                        ac[lag] = sum / static_cast<double>(n - lag) / v;
                      }
                    });
}

}  // namespace

double fold_bpm(double bpm) {
  if (!std::isfinite(bpm) || !(bpm > 0.0)) return 70.0;
  while (bpm < 70.0) bpm *= 2.0;
  while (bpm > 180.0) bpm *= 0.5;
  return bpm;
}

double median_f64(std::span<const double> values) {
  std::vector<double> v(values.begin(), values.end());
  std::sort(v.begin(), v.end(), [](double a, double b) {
    // Total order: NaN after everything, -0 before +0.
    const bool an = std::isnan(a), bn = std::isnan(b);
    if (an || bn) return !an && bn;
    if (a == b) return std::signbit(a) && !std::signbit(b);
    return a < b;
  });
  const std::size_t m = v.size() / 2;
  if (v.size() % 2 == 1) return v[m];
  return (v[m - 1] + v[m]) / 2.0;
}

double score_tempo_candidate(std::span<const double> ac, double fr, double bpm) {
  const double lag = 60.0 * fr / bpm;
  const double count = static_cast<double>(ac.size());
  if (!(lag + 1.0 < count)) return 0.0;
  double sum = interp(ac, lag);
  int terms = 1;
  for (int k = 2; k <= 4; ++k) {
    const double x = k * lag;
    if (!(x + 1.0 < count)) break;
    sum += interp(ac, x);
    ++terms;
  }
  return sum / terms;
}

std::optional<TempoEstimate> analyze_tempo(std::span<const float> x, std::uint32_t rate) {
  if (rate == 0 || x.size() < 1536) return std::nullopt;

  // Frame energies and onset strength.
  const std::size_t n = (x.size() - kFrame) / kHop + 1;
  std::vector<double> e(n);
  for (std::size_t k = 0; k < n; ++k) {
    double sum = 0.0;
    for (std::size_t i = kHop * k; i < kHop * k + kFrame; ++i) {
      const double v = x[i];
      sum += v * v;
    }
    e[k] = sum;
  }
  std::vector<double> o(n, 0.0);
  for (std::size_t k = 1; k < n; ++k) {
    o[k] = std::max(0.0, std::log(e[k] + 1e-10) - std::log(e[k - 1] + 1e-10));
  }
  std::vector<double> s(n);
  for (std::size_t k = 0; k < n; ++k) {
    const double prev = k == 0 ? o[0] : o[k - 1];
    const double next = k + 1 == n ? o[n - 1] : o[k + 1];
    s[k] = 0.5 * o[k] + 0.25 * prev + 0.25 * next;
  }

  // Lag range.
  const double fr = static_cast<double>(rate) / static_cast<double>(kHop);
  const auto lag_min =
      std::max<std::size_t>(static_cast<std::size_t>(std::floor(60.0 * fr / 200.0)), 2);
  const auto lag_max = static_cast<std::size_t>(std::ceil(fr));
  if (n < 2 * lag_max) return std::nullopt;
  const std::size_t big_l = std::min(n - 1, 4 * lag_max);

  double mean = 0.0;
  for (double v : s) mean += v;
  mean /= static_cast<double>(n);
  std::vector<double> c(n);
  double var = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    c[k] = s[k] - mean;
    var += c[k] * c[k];
  }
  var /= static_cast<double>(n);
  if (!std::isfinite(var) || !(var > 0.0)) return std::nullopt;

  std::vector<double> ac(big_l + 1, 0.0);
  bpm_autocorr_worker(c, var, ac);
  const std::size_t count = ac.size();

  const std::size_t u = std::min(big_l, lag_max);
  if (lag_min > u) return std::nullopt;
  std::size_t best_lag = lag_min;
  for (std::size_t lag = lag_min; lag <= u; ++lag) {
    if (ac[lag] >= ac[best_lag]) best_lag = lag;
  }

  // Candidates and their harmonic scores.
  const double bpm0 = 60.0 * fr / static_cast<double>(best_lag);
  std::vector<double> candidates;
  for (double raw : {bpm0, bpm0 * 0.5, bpm0 * 2.0}) {
    const double f = fold_bpm(raw);
    const bool dup = std::any_of(candidates.begin(), candidates.end(),
                                 [&](double k) { return std::fabs(k - f) < 0.1; });
    if (!dup) candidates.push_back(f);
  }
  double chosen = candidates[0];
  double chosen_score = -std::numeric_limits<double>::infinity();
  for (double cand : candidates) {
    const double score = score_tempo_candidate(ac, fr, cand);
    if (score >= chosen_score) {
      chosen_score = score;
      chosen = cand;
    }
  }

  // Refine the beat period from the autocorrelation peaks of the first four beats.
  const double q0 = 60.0 * fr / chosen;
  struct Peak {
    int j;
    std::size_t m;
  };
  std::vector<Peak> peaks;
  for (int j = 1; j <= 4; ++j) {
    const double lr = std::round(j * q0);
    if (lr < 2.0 || lr + 1.0 >= static_cast<double>(count)) break;
    const auto l = static_cast<std::size_t>(lr);
    const std::size_t lo = l == 2 ? 1 : l - 2;
    const std::size_t hi = std::min(l + 2, count - 2);
    std::size_t m = lo;
    for (std::size_t lag = lo; lag <= hi; ++lag) {
      if (ac[lag] >= ac[m]) m = lag;
    }
    peaks.push_back({j, m});
  }
  double r = -std::numeric_limits<double>::infinity();
  for (const auto& p : peaks) {
    if (!std::isnan(ac[p.m])) r = std::max(r, ac[p.m]);
  }
  double q = q0;
  if (!peaks.empty() && r > 0.0) {
    double num = 0.0, den = 0.0;
    for (const auto& p : peaks) {
      if (!(ac[p.m] >= 0.4 * r)) continue;
      const double d = ac[p.m - 1] - 2.0 * ac[p.m] + ac[p.m + 1];
      double delta = 0.0;
      if (std::fabs(d) > 1e-12)
        delta = std::clamp(0.5 * (ac[p.m - 1] - ac[p.m + 1]) / d, -0.5, 0.5);
      const double est = (static_cast<double>(p.m) + delta) / p.j;
      if (std::fabs(est - q0) / q0 < 0.05) {
        num += p.j * est;
        den += p.j;
      }
    }
    if (den > 0.0) q = num / den;
  }

  TempoEstimate out;
  out.bpm = static_cast<float>(fold_bpm(60.0 * fr / q));
  out.beat_interval_secs = 60.0 / static_cast<double>(out.bpm);

  const double med = median_f64(std::span<const double>(ac).subspan(lag_min, u - lag_min + 1));

  // Beat phase: the grid start that collects the most onset strength, refined by a parabola.
  double phi = 0.0;
  const double p = fr * out.beat_interval_secs;
  if (n >= 2 && p > 1.0) {
    const auto starts = static_cast<std::size_t>(std::ceil(p));
    double best_sum = -std::numeric_limits<double>::infinity();
    std::size_t best_start = 0;
    for (std::size_t st = 0; st < starts; ++st) {
      const double sum = grid_sum(s, static_cast<double>(st), p);
      if (sum > best_sum) {
        best_sum = sum;
        best_start = st;
      }
    }
    phi = static_cast<double>(best_start);
    const double prev = grid_sum(s, phi - 1.0, p);
    const double next = grid_sum(s, phi + 1.0, p);
    const double d = prev - 2.0 * best_sum + next;
    if (std::fabs(d) > 1e-12) phi += std::clamp(0.5 * (prev - next) / d, -0.5, 0.5);
  }
  double anchor = std::fmod((phi + 1.5) * static_cast<double>(kHop) / static_cast<double>(rate),
                            out.beat_interval_secs);
  if (anchor < 0.0) anchor += out.beat_interval_secs;
  if (!(anchor >= 0.0 && anchor < out.beat_interval_secs)) anchor = 0.0;
  out.beat_anchor_secs = anchor;

  const double conf = (chosen_score - med) / std::max(1.0 - med, 1e-6) * 1.25;
  out.bpm_confidence = static_cast<float>(std::isnan(conf) ? 0.0 : std::clamp(conf, 0.0, 1.0));
  return out;
}

}  // namespace orv::dj
