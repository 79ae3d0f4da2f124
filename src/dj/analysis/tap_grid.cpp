/*
 * Turns tap times into a beat period and phase. Gaps decide which taps stay, the remaining taps
 * get beat numbers, and the slope of time over number gives the period. The anchor comes last
 * because each phase is measured against the final, possibly snapped, period.
 */
#include "dj/analysis/tap_grid.hpp"

#include <cmath>
#include <numbers>
#include <vector>

#include "dj/analysis/tempo.hpp"

namespace orv::dj {

namespace {

double positive_mod(double x, double m) {
  // fmod keeps the sign of x, so -0.1 over 0.5 must be lifted to 0.4.
  double r = std::fmod(x, m);
  if (r < 0.0) r += m;
  return r;
}

}  // namespace

std::optional<TapGrid> fit_tap_grid(std::span<const double> taps,
                                    std::optional<double> detected_interval) {
  if (taps.size() > kMaxTaps) taps = taps.subspan(taps.size() - kMaxTaps);
  if (taps.size() < 4) return std::nullopt;
  for (double t : taps) {
    if (!std::isfinite(t)) return std::nullopt;
  }
  std::vector<double> gaps;
  for (std::size_t i = 0; i + 1 < taps.size(); ++i) {
    const double d = taps[i + 1] - taps[i];
    if (!(d > 0.0)) return std::nullopt;
    gaps.push_back(d);
  }
  const double m = median_f64(gaps);
  if (!(m > 0.0)) return std::nullopt;

  std::vector<bool> outlier(taps.size(), false);
  for (std::size_t i = 0; i < gaps.size(); ++i) {
    // One bad gap rejects the taps at both its ends: with a median of 0.5 s, gaps under 0.35 s or
    // over 0.65 s do so.
    if (std::fabs(gaps[i] - m) > 0.3 * m) outlier[i] = outlier[i + 1] = true;
  }
  std::vector<double> inliers;
  for (std::size_t i = 0; i < taps.size(); ++i) {
    if (!outlier[i]) inliers.push_back(taps[i]);
  }
  if (inliers.size() < 4) return std::nullopt;

  // Beat numbers from the first inlier; a tap that lands on a beat already taken is dropped.
  std::vector<std::pair<double, double>> kept;  // (k, t)
  const double first = inliers.front();
  for (double t : inliers) {
    const double k = std::round((t - first) / m);
    if (kept.empty() || k > kept.back().first) kept.emplace_back(kept.empty() ? 0.0 : k, t);
  }
  if (kept.size() < 4) return std::nullopt;

  const double n = static_cast<double>(kept.size());
  double sk = 0, st = 0, skk = 0, skt = 0;
  for (auto [k, t] : kept) {
    sk += k;
    st += t;
    skk += k * k;
    skt += k * t;
  }
  const double den = n * skk - sk * sk;
  if (std::fabs(den) < 1e-12) return std::nullopt;
  double b = (n * skt - sk * st) / den;
  if (!(b > 0.0)) return std::nullopt;

  // With 0.5 s detected, fits of 0.51 and 1.02 both become 0.5, while 0.255 becomes 0.25.
  if (detected_interval && *detected_interval > 0.0) {
    const double d = *detected_interval;
    // NOLINTNEXTLINE(bugprone-branch-clone): taps at half the tempo keep the detected interval
    if (std::fabs(b - d) / d < 0.04) {
      b = d;
    } else if (std::fabs(b - d / 2) / (d / 2) < 0.04) {
      b = d / 2;
    } else if (std::fabs(b - 2 * d) / (2 * d) < 0.04) {
      b = d;
    }
  }
  // Checked after snapping, so a snapped period must also lie within 220 to 50 BPM.
  if (!(b >= 60.0 / 220.0 && b <= 1.2)) return std::nullopt;

  // Phases are averaged as angles because they wrap: 0.01 and 0.49 in a 0.5 s beat average to 0,
  // not 0.25.
  double sum_sin = 0.0, sum_cos = 0.0;
  for (auto [k, t] : kept) {
    const double angle = 2.0 * std::numbers::pi * positive_mod(t, b) / b;
    sum_sin += std::sin(angle);
    sum_cos += std::cos(angle);
  }
  const double anchor =
      positive_mod(std::atan2(sum_sin, sum_cos) * b / (2.0 * std::numbers::pi), b);
  return TapGrid{anchor, b};
}

}  // namespace orv::dj
