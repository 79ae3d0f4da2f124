#include "dj/analysis/tempo.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "dj/analysis/metrical_level.hpp"

namespace orv::dj {

namespace {

constexpr std::size_t kFrame = 1024;
constexpr std::size_t kTempoHop = 512;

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

// Band edges of the onset curve: the kick and bass, the body, and the cymbals' top end.
constexpr double kLowEdgeHz = 200.0;
constexpr double kHighEdgeHz = 3000.0;
// Frame energies are weighted by a Hann window twice the analysis frame, then smoothed over seven
// frames, before the logarithm: sustained tones a few tens of hertz apart beat at their
// difference, which a plain 1024-sample frame passes and the 512-sample hop folds down into the
// tempo range; after the logarithm that ripple would read as a steady pulse.
constexpr std::size_t kWindow = 2 * kFrame;
constexpr double kSmooth[] = {1.0, 3.0, 5.0, 6.0, 5.0, 3.0, 1.0};
// The tempos given.
constexpr double kMinBpm = 70.0;
constexpr double kMaxBpm = 180.0;
// A refined tempo this close beyond either end of the range counts as at the end rather than
// folding an octave away (a 180 BPM track measured at 180.2 stays 180).
constexpr double kEdgeTolerance = 1.005;
// Candidates sit on whole lags, a couple of percent apart at fast tempos: one this close beyond
// the range still has its other metrical level weighed (a 70 BPM track's lag reads 69.8).
constexpr double kLevelTolerance = 1.03;
// Autocorrelation peaks besides the best one whose tempos are scored: a pattern that repeats
// every one and a half beats (a kick on one and on the and of two) can outdo the beat itself at a
// single lag, but not over four multiples.
constexpr std::size_t kExtraPeaks = 3;
// Between a tempo and its double, both in range, the faster is the beat when the points halfway
// between the slower one's beats carry at least this share of the accents its beats carry: a
// snare between two kicks does, eighth-note hats alone do not.
constexpr double kMidpointShare = 0.3;
// Onsets of the first frames are left out: the band filters settle there.
constexpr std::size_t kSettleFrames = 4;
// The least spread of the onset curve (its standard deviation, in nepers of energy per frame)
// that holds a pulse: beats spread it by a few tenths, while held tones, however their partials
// beat, stay near a thousandth. Below it the track has no tempo to give.
constexpr double kMinPulse = 0.01;
// A band's energy below this share of the track's mean frame energy counts as that share, so
// that near-silent bands do not turn rounding noise into onsets.
constexpr double kFloorShare = 1e-3;

// A second-order Butterworth section (the bilinear transform), run in place.
struct Biquad {
  double b0, b1, b2, a1, a2;
  static Biquad lowpass(double hz, double rate) {
    const double k = std::tan(std::numbers::pi * hz / rate);
    const double norm = 1.0 / (1.0 + std::numbers::sqrt2 * k + k * k);
    return {k * k * norm, 2.0 * k * k * norm, k * k * norm, 2.0 * (k * k - 1.0) * norm,
            (1.0 - std::numbers::sqrt2 * k + k * k) * norm};
  }
  static Biquad highpass(double hz, double rate) {
    const double k = std::tan(std::numbers::pi * hz / rate);
    const double norm = 1.0 / (1.0 + std::numbers::sqrt2 * k + k * k);
    return {norm, -2.0 * norm, norm, 2.0 * (k * k - 1.0) * norm,
            (1.0 - std::numbers::sqrt2 * k + k * k) * norm};
  }
};

const std::vector<float>& hann_window() {
  static const std::vector<float> window = [] {
    std::vector<float> w(kWindow);
    for (std::size_t i = 0; i < kWindow; ++i) {
      w[i] = static_cast<float>(
          0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (static_cast<double>(i) + 0.5) /
                               static_cast<double>(kWindow)));
    }
    return w;
  }();
  return window;
}

// The sum of w[j] x q[j] over `len` values, in four running sums (single precision is plenty for
// a logarithm, and the independent sums keep the loop from waiting on each addition).
double weighted_sum(const float* w, const float* q, std::size_t len) {
  float a0 = 0.0f, a1 = 0.0f, a2 = 0.0f, a3 = 0.0f;
  std::size_t j = 0;
  for (; j + 4 <= len; j += 4) {
    a0 += w[j] * q[j];
    a1 += w[j + 1] * q[j + 1];
    a2 += w[j + 2] * q[j + 2];
    a3 += w[j + 3] * q[j + 3];
  }
  for (; j < len; ++j) a0 += w[j] * q[j];
  return static_cast<double>(a0) + a1 + a2 + a3;
}

struct Onsets {
  std::vector<double> full;  // the rise of all bands together: what the tempo is measured on
  std::vector<double> even;  // each band's rise over its own mean rise, summed: the accents
};

// The band filters' coefficients at a rate.
struct Bands {
  bool split;  // too low a rate has no top band to speak of
  std::size_t count;
  Biquad low_f, high_f;
  explicit Bands(std::uint32_t rate)
      : split(static_cast<double>(rate) > 2.5 * kHighEdgeHz),
        count(split ? 3 : 1),
        low_f(Biquad::lowpass(kLowEdgeHz, static_cast<double>(rate))),
        high_f(Biquad::highpass(kHighEdgeHz, static_cast<double>(rate))) {}
};

}  // namespace

// The frame energies of the onset curve and of the plain frames, gathered as the mono mix goes
// by. Frame k of the onset curve weighs samples 512 (k - 1) .. 512 (k + 3) - 1, centred on its
// 1024-sample frame: it is summed once the stream has passed them, from rings of the last 2048
// squared samples (silence before the start and after the end). A plain frame k is the sum of
// the squares of samples 512 k .. 512 k + 1023.
struct TempoStream::State {
  explicit State(std::uint32_t r)
      : rate(r), bands(r), energy(bands.count), ring(bands.count, std::vector<float>(kWindow)) {}

  // Sample `i` of the stream (silence past the end) into the rings, and the window that it
  // completes.
  void ring_in(std::size_t i, const float* v) {
    const std::size_t slot = i % kWindow;
    if (v == nullptr) {
      // Past the end: nothing (the windows weigh only what they cover), and no filter ringing.
      for (auto& r : ring) r[slot] = 0.0f;
    } else if (bands.split) {
      const double in = *v;
      const Biquad& l = bands.low_f;
      const Biquad& h = bands.high_f;
      const double lo = l.b0 * in + l.b1 * lx1 + l.b2 * lx2 - l.a1 * ly1 - l.a2 * ly2;
      lx2 = lx1, lx1 = in, ly2 = ly1, ly1 = lo;
      const double hi = h.b0 * in + h.b1 * hx1 + h.b2 * hx2 - h.a1 * hy1 - h.a2 * hy2;
      hx2 = hx1, hx1 = in, hy2 = hy1, hy1 = hi;
      const double mid = in - lo - hi;
      ring[0][slot] = static_cast<float>(lo * lo);
      ring[1][slot] = static_cast<float>(mid * mid);
      ring[2][slot] = static_cast<float>(hi * hi);
    } else {
      const double in = *v;
      ring[0][slot] = static_cast<float>(in * in);
    }
    if ((i + 1) % kTempoHop != 0) return;
    const std::size_t m = (i + 1) / kTempoHop;  // blocks of 512 passed
    if (m < 3) return;
    const std::size_t start =
        (kTempoHop * (m % 4)) % kWindow;  // the ring slot of the window's start
    const std::vector<float>& window = hann_window();
    for (std::size_t b = 0; b < bands.count; ++b) {
      const float* q = ring[b].data();
      energy[b].push_back(weighted_sum(window.data(), q + start, kWindow - start) +
                          weighted_sum(window.data() + (kWindow - start), q, start));
    }
  }

  void plain_in(std::size_t i, double v) {
    if (i >= kTempoHop) older += v * v;
    newer += v * v;
    if ((i + 1) % kTempoHop != 0) return;
    if (i >= kTempoHop) plain.push_back(older);
    older = newer;
    newer = 0.0;
  }

  std::uint32_t rate;
  Bands bands;
  std::size_t samples = 0;
  std::vector<std::vector<double>> energy;  // each band's windows, not yet over their coverage
  std::vector<std::vector<float>> ring;
  double lx1 = 0, lx2 = 0, ly1 = 0, ly2 = 0, hx1 = 0, hx2 = 0, hy1 = 0, hy2 = 0;
  std::vector<double> plain;  // the plain frames' energies
  double older = 0.0;         // the plain frame that ends in the current block of 512
  double newer = 0.0;         // the one that starts in it
};

TempoStream::TempoStream(std::uint32_t rate) : state_(std::make_unique<State>(rate)) {}
TempoStream::~TempoStream() = default;
TempoStream::TempoStream(TempoStream&&) noexcept = default;
TempoStream& TempoStream::operator=(TempoStream&&) noexcept = default;

void TempoStream::feed(std::span<const float> mono) {
  State& st = *state_;
  for (const float& v : mono) {
    st.ring_in(st.samples, &v);
    st.plain_in(st.samples, v);
    ++st.samples;
  }
}

namespace {

// The rise of the smoothed log energy of every analysis frame from the frame before.
void add_rises(const std::vector<double>& e, double floor, std::vector<double>& out) {
  const std::size_t n = out.size();
  constexpr auto half = static_cast<std::ptrdiff_t>(std::size(kSmooth) / 2);
  double norm = 0.0;
  for (double w : kSmooth) norm += w;
  std::vector<double> level(n);
  for (std::size_t k = 0; k < n; ++k) {
    double sum = 0.0;
    for (std::ptrdiff_t j = -half; j <= half; ++j) {
      const auto at = std::clamp<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(k) + j, 0,
                                                 static_cast<std::ptrdiff_t>(n) - 1);
      sum += kSmooth[j + half] * e[static_cast<std::size_t>(at)];
    }
    level[k] = std::log(sum / norm + floor);
  }
  // The band filters and the windows reaching before the start settle over the first frames,
  // and the smoothing carries them a few frames further.
  for (std::size_t k = kSettleFrames + static_cast<std::size_t>(half) + 1; k < n; ++k) {
    out[k] += std::max(0.0, level[k] - level[k - 1]);
  }
}

// The onset strength of every analysis frame from the bands' frame energies.
Onsets onsets_from_energy(const std::vector<std::vector<double>>& energy, std::size_t n) {
  std::vector<double> all(n, 0.0);
  for (const auto& e : energy) {
    for (std::size_t k = 0; k < n; ++k) all[k] += e[k];
  }
  double mean = 0.0;
  for (double v : all) mean += v;
  mean /= static_cast<double>(n);
  const double floor = std::max(1e-10, kFloorShare * mean);
  Onsets out{std::vector<double>(n, 0.0), std::vector<double>(n, 0.0)};
  add_rises(all, floor, out.full);
  // Each band counts alike for the accents: a kick's rise in the low band and a snare's in the
  // body, however loud either is mixed.
  std::vector<double> band(n);
  for (const auto& e : energy) {
    std::fill(band.begin(), band.end(), 0.0);
    add_rises(e, floor, band);
    double sum = 0.0;
    for (double v : band) sum += v;
    if (!(sum > 0.0)) continue;
    for (std::size_t k = 0; k < n; ++k) out.even[k] += band[k] * static_cast<double>(n) / sum;
  }
  return out;
}

// The rise of the log energy of every plain 1024-sample frame from the one before.
std::vector<double> plain_onsets(const std::vector<double>& e, std::size_t n) {
  std::vector<double> o(n, 0.0);
  for (std::size_t k = 1; k < n; ++k) {
    o[k] = std::max(0.0, std::log(e[k] + 1e-10) - std::log(e[k - 1] + 1e-10));
  }
  return o;
}

// The curve smoothed with 0.25, 0.5, 0.25 (the ends repeated).
std::vector<double> smooth3(const std::vector<double>& o) {
  const std::size_t n = o.size();
  std::vector<double> s(n);
  for (std::size_t k = 0; k < n; ++k) {
    const double prev = k == 0 ? o[0] : o[k - 1];
    const double next = k + 1 == n ? o[n - 1] : o[k + 1];
    s[k] = 0.5 * o[k] + 0.25 * prev + 0.25 * next;
  }
  return s;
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

double fold_bpm(double bpm, double low, double high) {
  if (!std::isfinite(bpm) || !(bpm > 0.0)) return low;
  while (bpm < low) bpm *= 2.0;
  while (bpm > high) bpm *= 0.5;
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

double choose_tempo_candidate(std::span<const double> ac, double fr,
                              std::span<const double> lag_tempos) {
  std::vector<double> candidates;
  for (double bpm0 : lag_tempos) {
    for (double raw : {bpm0, bpm0 * 0.5, bpm0 * 2.0}) {
      const double f = fold_bpm(raw, kMinBpm, kMaxBpm);
      const bool dup = std::any_of(candidates.begin(), candidates.end(),
                                   [&](double k) { return std::fabs(k - f) < 0.1; });
      if (!dup) candidates.push_back(f);
    }
  }
  double chosen = candidates.empty() ? kMinBpm : candidates[0];
  double chosen_score = -std::numeric_limits<double>::infinity();
  for (double cand : candidates) {
    const double score = score_tempo_candidate(ac, fr, cand);
    if (score >= chosen_score) {
      chosen_score = score;
      chosen = cand;
    }
  }
  return chosen;
}

float tempo_confidence(double score, double median) {
  const double conf = (score - median) / std::max(1.0 - median, 1e-6) * 1.25;
  return static_cast<float>(std::isnan(conf) ? 0.0 : std::clamp(conf, 0.0, 1.0));
}

namespace {

// What sets one method apart from the other once the onset curve is made.
struct Method {
  double min_variance = 0.0;    // the onset curve's variance must be above this
  std::size_t extra_peaks = 0;  // autocorrelation peaks scored beside the best lag
  // The curve whose accents between the slower level's beats choose between a tempo and its
  // double when both are in range; none leaves the choice to the harmonic scores.
  const std::vector<double>* accents = nullptr;
  double edge_tolerance = 1.0;
};

// The tempo from the smoothed onset curve `s` (one value per 512 samples), the beat phase from
// `phase`.
std::optional<TempoEstimate> estimate(const std::vector<double>& s,
                                      const std::vector<double>& phase, std::uint32_t rate,
                                      const Method& method) {
  const std::size_t n = s.size();
  const double fr = static_cast<double>(rate) / static_cast<double>(kTempoHop);
  // Lags of 200 down to 60 BPM.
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
  if (!std::isfinite(var) || !(var > method.min_variance)) return std::nullopt;

  std::vector<double> ac(big_l + 1, 0.0);
  bpm_autocorr_worker(c, var, ac);
  const std::size_t count = ac.size();

  const std::size_t u = std::min(big_l, lag_max);
  if (lag_min > u) return std::nullopt;
  std::size_t best_lag = lag_min;
  for (std::size_t lag = lag_min; lag <= u; ++lag) {
    if (ac[lag] >= ac[best_lag]) best_lag = lag;
  }

  // Candidates: the best lag's tempo, its half and its double, and the same for the next
  // strongest peaks when asked for.
  std::vector<double> lag_tempos = {60.0 * fr / static_cast<double>(best_lag)};
  if (method.extra_peaks > 0) {
    std::vector<std::size_t> peaks_found;
    for (std::size_t lag = lag_min; lag <= u && lag + 1 < count; ++lag) {
      if (lag != best_lag && ac[lag] > ac[lag - 1] && ac[lag] >= ac[lag + 1]) {
        peaks_found.push_back(lag);
      }
    }
    std::sort(peaks_found.begin(), peaks_found.end(),
              [&](std::size_t a, std::size_t b) { return ac[a] > ac[b]; });
    for (std::size_t i = 0; i < peaks_found.size() && i < method.extra_peaks; ++i) {
      lag_tempos.push_back(60.0 * fr / static_cast<double>(peaks_found[i]));
    }
  }
  double chosen = choose_tempo_candidate(ac, fr, lag_tempos);
  double chosen_score = score_tempo_candidate(ac, fr, chosen);

  // A tempo and its double both in range correlate alike at the slower one's lags, so the
  // harmonic scores favour the slower: what lies halfway between its beats decides.
  if (method.accents != nullptr) {
    const double slow = chosen * 2.0 <= kMaxBpm * kLevelTolerance ? chosen : chosen * 0.5;
    if (slow * kLevelTolerance >= kMinBpm && slow * 2.0 <= kMaxBpm * kLevelTolerance) {
      const double share = offset_share(*method.accents, 60.0 * fr / slow, 0.5);
      const double level = share >= kMidpointShare ? slow * 2.0 : slow;
      if (level != chosen) {
        chosen = level;
        chosen_score = score_tempo_candidate(ac, fr, chosen);
      }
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
  double measured = 60.0 * fr / q;
  if (measured > kMaxBpm && measured <= kMaxBpm * method.edge_tolerance) measured = kMaxBpm;
  if (measured < kMinBpm && measured * method.edge_tolerance >= kMinBpm) measured = kMinBpm;
  out.bpm = static_cast<float>(fold_bpm(measured, kMinBpm, kMaxBpm));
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
      const double sum = grid_sum(phase, static_cast<double>(st), p);
      if (sum > best_sum) {
        best_sum = sum;
        best_start = st;
      }
    }
    phi = static_cast<double>(best_start);
    const double prev = grid_sum(phase, phi - 1.0, p);
    const double next = grid_sum(phase, phi + 1.0, p);
    const double d = prev - 2.0 * best_sum + next;
    if (std::fabs(d) > 1e-12) phi += std::clamp(0.5 * (prev - next) / d, -0.5, 0.5);
  }
  double anchor =
      std::fmod((phi + 1.5) * static_cast<double>(kTempoHop) / static_cast<double>(rate),
                out.beat_interval_secs);
  if (anchor < 0.0) anchor += out.beat_interval_secs;
  if (!(anchor >= 0.0 && anchor < out.beat_interval_secs)) anchor = 0.0;
  out.beat_anchor_secs = anchor;

  out.bpm_confidence = tempo_confidence(chosen_score, med);
  return out;
}

}  // namespace

std::optional<TempoEstimate> analyze_tempo(std::span<const float> x, std::uint32_t rate) {
  TempoStream stream(rate);
  stream.feed(x);
  return stream.finish();
}

std::optional<TempoEstimate> analyze_tempo_plain(std::span<const float> x, std::uint32_t rate) {
  if (rate == 0 || x.size() < 1536) return std::nullopt;
  const std::size_t n = (x.size() - kFrame) / kTempoHop + 1;
  std::vector<double> e(n);
  for (std::size_t k = 0; k < n; ++k) {
    double sum = 0.0;
    for (std::size_t i = kTempoHop * k; i < kTempoHop * k + kFrame; ++i) {
      const double v = x[i];
      sum += v * v;
    }
    e[k] = sum;
  }
  const std::vector<double> s = smooth3(plain_onsets(e, n));
  return estimate(s, s, rate, Method{});
}

std::optional<TempoEstimate> TempoStream::finish() {
  State& st = *state_;
  const std::uint32_t rate = st.rate;
  const std::size_t size = st.samples;
  if (rate == 0 || size < 1536) return std::nullopt;

  const std::size_t n = (size - kFrame) / kTempoHop + 1;
  // The windows that reach past the end, and each window over the share of it the track covers,
  // so that a steady input reads steady up to its ends.
  for (std::size_t i = size; i < kTempoHop * (n + 2); ++i) st.ring_in(i, nullptr);
  const std::vector<float>& window = hann_window();
  double full = 0.0;
  for (float w : window) full += w;
  auto coverage = [&](std::size_t k) {
    const auto first =
        static_cast<std::ptrdiff_t>(kTempoHop * k) - static_cast<std::ptrdiff_t>(kTempoHop);
    if (first >= 0 && static_cast<std::size_t>(first) + kWindow <= size) return 1.0;
    double covered = 0.0;
    for (std::size_t j = 0; j < kWindow; ++j) {
      const std::ptrdiff_t at = first + static_cast<std::ptrdiff_t>(j);
      if (at >= 0 && at < static_cast<std::ptrdiff_t>(size)) covered += window[j];
    }
    return covered > 0.0 ? covered / full : 1.0;
  };
  for (auto& e : st.energy) {
    for (std::size_t k = 0; k < n; ++k) e[k] = e[k] / coverage(k);
  }
  const Onsets onsets = onsets_from_energy(st.energy, n);
  const std::vector<double> s = smooth3(onsets.full);
  const std::vector<double> accents = smooth3(onsets.even);
  // The beat phase is placed on the plain frames' onsets, which rise where the beat is; the
  // smoothed ones the tempo is measured on start rising a few frames early.
  const std::vector<double> phase = smooth3(plain_onsets(st.plain, n));
  Method method;
  method.min_variance = kMinPulse * kMinPulse;
  method.extra_peaks = kExtraPeaks;
  method.accents = &accents;
  method.edge_tolerance = kEdgeTolerance;
  return estimate(s, phase, rate, method);
}

}  // namespace orv::dj
