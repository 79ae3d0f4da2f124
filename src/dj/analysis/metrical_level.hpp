#pragma once
// What an onset curve carries between the beats of a grid: the cue that tells a tempo from its
// double, since both correlate alike at the slower one's lags.
#include <span>

namespace orv::dj {

// How strongly `x` carries onsets at `frac` of a period after the grid of period `period` frames
// that collects the most (each stretch of eight periods placed on its own, so that a drifting
// tempo keeps its grid): the mean there over the mean on the grid, 0 when there is nothing.
double offset_share(std::span<const double> x, double period, double frac);

}  // namespace orv::dj
