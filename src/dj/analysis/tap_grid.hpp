#pragma once
// A beat grid from the operator's taps: the median tap interval, taps far off it left out, a
// least-squares beat period over the numbered beats, snapped to the detected tempo when it is
// close (or to half of it, or from double of it), and an anchor from the taps' circular mean
// phase. Pure.
#include <optional>
#include <span>

namespace orv::dj {

struct TapGrid {
  double anchor_secs = 0.0;  // in [0, interval)
  double interval_secs = 0.0;
};

inline constexpr std::size_t kMaxTaps = 16;

// `taps` are deck positions in the order tapped; the newest 16 count. Nothing with fewer than
// four usable taps or for a tempo outside 50..220 BPM.
std::optional<TapGrid> fit_tap_grid(std::span<const double> taps,
                                    std::optional<double> detected_interval);

}  // namespace orv::dj
