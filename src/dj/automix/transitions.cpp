/*
 * Plans each blend from loudness bins and the beat grid. outro_point looks for a lasting drop in
 * smoothed loudness late in the outgoing track, and intro_point finds the first audible stretch of
 * the incoming one. plan_transition combines the two, snapping both to bar lines when grids and
 * tempos allow it, and plan_transitions runs it over neighbours in the play order.
 */
#include "dj/automix/transitions.hpp"

#include <algorithm>
#include <cmath>

namespace orv::dj {

std::string_view transition_style_name(TransitionStyle style) {
  return style == TransitionStyle::BeatLocked ? "beatlocked" : "plain_fade";
}

float middle_half_mean(std::span<const std::uint8_t> rms) {
  const std::size_t n = rms.size();
  if (n == 0) return 0.0f;
  std::size_t lo = n / 4, hi = 3 * n / 4;
  // Only a single bin leaves the half empty; 8 bins give bins 2 to 5.
  if (lo >= hi) {
    lo = 0;
    hi = n;
  }
  double sum = 0.0;
  for (std::size_t i = lo; i < hi; ++i) sum += rms[i];
  return static_cast<float>(sum / static_cast<double>(hi - lo));
}

std::vector<float> smooth_energy(std::span<const std::uint8_t> rms, std::size_t window) {
  const std::size_t n = rms.size();
  std::vector<std::uint64_t> prefix(n + 1, 0);
  for (std::size_t i = 0; i < n; ++i) prefix[i + 1] = prefix[i] + rms[i];
  const std::size_t half = window / 2;
  std::vector<float> out(n);
  for (std::size_t j = 0; j < n; ++j) {
    // Taking off the smaller value keeps the unsigned index from wrapping; with a window of 5, bin
    // 0 averages bins 0 to 2.
    const std::size_t lo = j - std::min(j, half);
    const std::size_t hi = std::min(n, j + half + 1);
    out[j] = static_cast<float>(prefix[hi] - prefix[lo]) / static_cast<float>(hi - lo);
  }
  return out;
}

double intro_point(std::span<const std::uint8_t> rms, std::uint32_t bins_per_sec) {
  if (rms.empty() || bins_per_sec == 0) return 0.0;
  const float mean = middle_half_mean(rms);
  if (!(mean > 0.0f)) return 0.0;
  const float threshold = mean * 0.25f;
  const auto s = smooth_energy(rms, 5 * static_cast<std::size_t>(bins_per_sec));
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] >= threshold) return static_cast<double>(i) / bins_per_sec;
  }
  return 0.0;
}

double outro_point(const AutomixTrack& a) {
  const double dur = a.duration_secs;
  // Fallback start: a 240 s track gives 210 s, a 40 s one its middle, 20 s.
  double d = std::fmax(dur - 30.0, dur / 2.0);
  if (a.rms.empty() || a.bins_per_sec == 0 || !(dur >= 60.0)) return d;
  const float m = middle_half_mean(a.rms);
  if (!(m > 0.0f)) return d;
  const auto s = smooth_energy(a.rms, 5 * static_cast<std::size_t>(a.bins_per_sec));
  const std::size_t n = s.size();
  std::vector<float> tail(n);
  float running = 0.0f;
  // Walking backwards leaves in tail the loudest smoothed value from each bin to the end, so a
  // quiet break before another loud part is rejected below.
  for (std::size_t i = n; i-- > 0;) {
    if (!std::isnan(s[i])) running = std::max(running, s[i]);
    tail[i] = running;
  }
  const float quiet = 0.65f * m;
  const float never_loud = 0.8f * m;
  for (std::size_t j = 2 * n / 3; j < n; ++j) {
    if (s[j] <= quiet && tail[j] <= never_loud) return static_cast<double>(j) / a.bins_per_sec;
  }
  return d;
}

AutomixTransition plan_transition(const AutomixTrack& a, const AutomixTrack& b) {
  const double d = outro_point(a);
  const double g = a.beat_interval_secs.value_or(0.0);
  const double dur = a.duration_secs;
  const bool beat_locked = a.grid_usable && b.grid_usable && g > 0.0 && a.bpm && b.bpm &&
                           *a.bpm > 0.0f && *b.bpm > 0.0f &&
                           std::fabs(*a.bpm / *b.bpm - 1.0f) <= 0.06f;
  AutomixTransition t;
  double cue = intro_point(b.rms, b.bins_per_sec);
  if (beat_locked) {
    // With 0.5 s beats, a 240 s track and an outro at 210 s, 32 beats end at 226 s, before the 238
    // s limit.
    const std::uint32_t beats = dur - 2.0 >= d + 32.0 * g ? 32 : 16;
    t.duration_beats = beats;
    t.duration_secs = beats * g;
    double start = std::fmin(d, dur - t.duration_secs - 2.0);
    const double bar = 4.0 * g;
    const double anchor = a.beat_anchor_secs.value_or(0.0);
    // Rounds down to a bar line counted from the anchor, so rounding never uses up the 2 s of
    // spare: 210 s with 2 s bars and an anchor at 0.3 s becomes 208.3 s.
    start = std::floor((start - anchor) / bar) * bar + anchor;
    t.start_at_secs = std::fmax(start, 0.0);
    const double r = b.beat_interval_secs.value_or(0.0);
    if (r > 0.0) {
      const double anchor_b = b.beat_anchor_secs.value_or(0.0);
      cue = std::fmax(std::floor((cue - anchor_b) / (4.0 * r)) * 4.0 * r + anchor_b, 0.0);
    }
    t.incoming_start_secs = cue;
    t.tempo_ratio = *a.bpm / *b.bpm;
    t.style = TransitionStyle::BeatLocked;
    t.eq_bass_swap = true;
  } else {
    // Leaves room for the 8 s fade plus 2 s; a track under 10 s fades from 0.
    double start = std::fmin(d, dur - 10.0);
    start = std::fmax(start, 0.0);
    start = std::fmin(start, std::fmax(dur, 0.0));
    t.start_at_secs = start;
    t.duration_secs = 8.0;
    t.incoming_start_secs = cue;
    t.tempo_ratio = 1.0f;
    t.style = TransitionStyle::PlainFade;
    t.eq_bass_swap = false;
  }
  return t;
}

AutomixOrder plan_transitions(std::span<const AutomixTrack> tracks,
                              std::vector<std::size_t> order) {
  AutomixOrder out;
  // Comparing i + 1 avoids size - 1, which would wrap for an empty order.
  for (std::size_t i = 0; i + 1 < order.size(); ++i) {
    out.transitions.push_back(plan_transition(tracks[order[i]], tracks[order[i + 1]]));
  }
  out.order = std::move(order);
  return out;
}

}  // namespace orv::dj
