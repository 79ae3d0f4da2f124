#pragma once
// Which of two tempos an octave apart is the beat, from what the music puts between the slower
// tempo's beats: loud accents there (a snare between two kicks, a kick on every beat) speak for
// the faster tempo; a faster tempo whose own beats are split again by the hats or the onsets
// (eighths under it) speaks for it too, since beats are usually split in two or three; a low
// band that pulses at the faster tempo (a kick on every beat, a walking bass) speaks for it; and
// a mild preference for tempos near 120 BPM breaks what the music leaves even. How far these
// agree is the certainty of the choice.
#include <span>
#include <vector>

namespace orv::dj {

// Onset curves of one track, one value per analysis frame.
struct LevelCurves {
  std::vector<double> loud;   // the rise of each band's loudness (energy to the power 0.3), summed
  std::vector<double> sharp;  // the rise of each band's log energy without smoothing, each over
                              // its own mean rise, summed
  std::vector<double> sharp_high;  // the same for the cymbals' band alone (empty without it)
  std::vector<double> low;         // the kick and bass band's smoothed rise over its mean rise
};

struct LevelChoice {
  bool faster = false;   // the faster of the two is the beat
  double certainty = 0;  // 0 (the cues cancel out) .. 1 (every cue agrees, fully)
};

// Between `slow_bpm` and twice it, at `frames_per_sec` onset frames per second.
LevelChoice choose_metrical_level(const LevelCurves& curves, double frames_per_sec,
                                  double slow_bpm);

// How strongly `x` carries onsets at `frac` of a period after the grid of period `period` frames
// that collects the most (each stretch of eight periods placed on its own, so that a drifting
// tempo keeps its grid): the mean there over the mean on the grid, 0 when there is nothing.
double offset_share(std::span<const double> x, double period, double frac);

}  // namespace orv::dj
