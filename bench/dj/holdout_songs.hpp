/*
 * Synthesises songs from short parameter records, so that the tempo and key of the audio are known
 * exactly. A song set supplies the records, and render_holdout_song turns one record into mono
 * float samples, bar by bar. It asks Clock for the second at which a beat falls, takes the chords
 * from the progression tables, and has Mixer add drums, chords and bass into one buffer. The drum
 * hits, noise and bass timing draw from one random generator inside Mixer, so the order of the
 * calls is part of the result: adding or moving a sound changes the random values of those after
 * it.
 */
#pragma once
// A second set of generated songs for judging the tempo and key analysis on music it was not
// tuned on: its own instruments (808 and punchy kicks, claps, rides, shakers, rim clicks,
// cowbells, sawtooth, organ, electric-piano and plucked chords, square and plucked basses), its
// own grooves (rock, motown, disco, funk, jazz ride, blues shuffle, trap, two-step, punk,
// bossa, dembow, metronome), comping and bass figures, progressions and seeds, with slightly
// loose timing. Nothing here is shared with tempo_tracks.hpp or song_tracks.hpp.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace orv::dj::holdout {

enum class Groove {
  None,
  Rock,
  Motown,
  Disco,
  Funk,
  JazzRide,
  BluesShuffle,
  Trap,
  TwoStep,
  Punk,
  Bossa,
  Dembow,
  Metronome
};
enum class Comp { Saw, Organ, EPiano, PluckArp, Stabs };
// Chooses the rhythm and the notes of the bass line. Sub808 also fixes its sound; for the other
// figures the parity of the song's seed picks between the square and the plucked bass.
enum class BassFigure { None, Walking, Funk, Octaves, Whole, Dotted, Sub808 };

// The song sets fill this by position, so the order of the fields matters: inserting or moving one
// shifts the values of the lists below.
struct HoldoutSong {
  std::string name;
  double bpm = 120.0;      // the quarter-note tempo of the opening section
  // Zero means no change. When it is set, ritard has no effect, because Clock returns from the
  // tempo change before it reaches the slowing.
  double later_bpm = 0.0;  // when set, the tempo the last 30 % of the song moves to
  double ritard = 0.0;     // when set, the share the last 10 % slows down by
  int tonic = 0;           // pitch class, 0 = C
  bool minor = false;
  // Taken modulo the number of progressions in the mode, so an index past the end wraps round
  // instead of failing.
  int progression = 0;  // index into the mode's progressions
  Groove groove = Groove::Rock;
  Comp comp = Comp::Saw;
  BassFigure bass = BassFigure::Walking;
  bool breakdown = false;  // eight bars without drums in the middle
  std::uint32_t rate = 44100;
  double secs = 45.0;
  unsigned seed = 1;
};

namespace detail {

constexpr double kTau = 2.0 * std::numbers::pi;

// Equal temperament with note 69 at 440 Hz; twelve semitones halve or double it, so note 57 gives
// 220 Hz.
inline double note_hz(double midi) {
  return 440.0 * std::pow(2.0, (midi - 69.0) / 12.0);
}

// A one-pole low-pass and high-pass, for shaping noise and buzz.
struct OnePole {
  double a = 0.0, y = 0.0;
  // The share of the old output kept at each sample. A 900 Hz corner at 44100 Hz gives
  // exp(-0.128), about 0.88; a lower corner gives a value nearer 1 and a slower filter.
  OnePole(double hz, double rate) : a(std::exp(-kTau * hz / rate)) {}
  double low(double x) { return y = (1.0 - a) * x + a * y; }
  // This advances the filter too, through low(). Call just one of low() and high() per sample on
  // an object, or its state moves twice.
  double high(double x) { return x - low(x); }
};

// An additive mixing buffer with its instruments. Voices are summed without any limit on the
// level, so the caller has to scale the finished mix.
class Mixer {
 public:
  Mixer(std::uint32_t rate, double secs, unsigned seed)
      : rate_(rate), out_(static_cast<std::size_t>(secs * rate), 0.0f), gen_(seed) {}
  std::uint32_t rate() const { return rate_; }
  double white() { return uni_(gen_); }
  // Returns seconds, although the argument is in milliseconds: jitter(4.0) lies between -0.004 and
  // 0.004.
  double jitter(double ms) { return ms * 1e-3 * uni_(gen_); }
  std::vector<float>& samples() { return out_; }

  template <typename F>
  void put(double at, double len, F&& f) {
    // Jitter can move a hit on the first beat to just before zero, and converting a negative time
    // to an unsigned index would be undefined.
    if (at < 0.0) at = 0.0;
    const auto start = static_cast<std::size_t>(at * rate_);
    const auto n = static_cast<std::size_t>(len * rate_);
    // The second condition cuts off tails that run past the end of the song, and drops a sound
    // that starts after it.
    for (std::size_t i = 0; i < n && start + i < out_.size(); ++i) {
      // f is called once per sample, in time order from t = 0. The voices rely on this, since they
      // carry phase, filter state or a string's delay line from one call to the next.
      out_[start + i] += static_cast<float>(f(static_cast<double>(i) / rate_));
    }
  }

  // Drums.
  void kick_808(double at, double g) {
    double ph = 0.0;
    put(at, 0.6, [&](double t) {
      // The pitch falls from 143 Hz towards 48 Hz, so the phase is summed sample by sample.
      // Multiplying the momentary frequency by t instead would bend the pitch wrongly.
      ph += kTau * (48.0 + 95.0 * std::exp(-t / 0.045)) / rate_;
      return g * 0.85 * std::exp(-t / 0.28) * std::sin(ph);
    });
  }
  void kick_punch(double at, double g) {
    double ph = 0.0;
    put(at, 0.25, [&](double t) {
      ph += kTau * (58.0 + 180.0 * std::exp(-t / 0.012)) / rate_;
      // The noise is drawn for the first 3 ms alone, 133 samples at 44100 Hz, so the hit uses up
      // that many random values and no more.
      const double click = t < 0.003 ? 0.4 * white() : 0.0;
      return g * (0.9 * std::exp(-t / 0.07) * std::sin(ph) + click);
    });
  }
  void snare(double at, double g) {
    OnePole hp(900.0, rate_);
    put(at, 0.3, [&](double t) {
      const double tone = 0.5 * std::sin(kTau * 176.0 * t) + 0.3 * std::sin(kTau * 331.0 * t);
      return g * (0.5 * hp.high(white()) * std::exp(-t / 0.09) + tone * std::exp(-t / 0.04));
    });
  }
  void clap(double at, double g) {
    OnePole hp(1100.0, rate_), lp(2600.0, rate_);
    put(at, 0.25, [&](double t) {
      // Three bursts start at 0, 11 and 22 ms, like several hands not quite together. The first
      // two die within milliseconds and the last one rings with a 70 ms decay.
      const double bursts = t < 0.011   ? std::exp(-t / 0.003)
                            : t < 0.022 ? std::exp(-(t - 0.011) / 0.003)
                                        : std::exp(-(t - 0.022) / 0.07);
      return g * 0.9 * lp.low(hp.high(white())) * bursts;
    });
  }
  void hat(double at, double g, double decay) {
    OnePole hp(6500.0, rate_);
    // Five decay times leave exp(-5), under 1 % of the level, so the cut at the end is not heard
    // as a click.
    put(at, 5.0 * decay,
        [&](double t) { return g * 0.22 * hp.high(white()) * std::exp(-t / decay); });
  }
  void shaker(double at, double g) {
    OnePole hp(4200.0, rate_), lp(9000.0, rate_);
    put(at, 0.07, [&](double t) {
      const double env = std::min(1.0, t / 0.012) * std::exp(-t / 0.025);
      return g * 0.18 * lp.low(hp.high(white())) * env;
    });
  }
  void ride(double at, double g) {
    static constexpr double kMetal[] = {2420.0, 3190.0, 4010.0, 5280.0, 6170.0, 7330.0};
    OnePole hp(3000.0, rate_);
    put(at, 0.9, [&](double t) {
      double v = 0.0;
      // The sign of each sine makes a square wave. Six of them at unrelated frequencies blur into
      // a metallic sound without a clear pitch.
      for (double f : kMetal) v += std::sin(kTau * f * t) > 0.0 ? 1.0 : -1.0;
      return g * 0.03 * hp.high(v + 2.0 * white()) * std::exp(-t / 0.35);
    });
  }
  void rim(double at, double g) {
    put(at, 0.04, [&](double t) {
      return g * 0.5 * std::exp(-t / 0.008) * (std::sin(kTau * 1730.0 * t) + 0.3 * white());
    });
  }
  void cowbell(double at, double g) {
    OnePole hp(500.0, rate_);
    put(at, 0.2, [&](double t) {
      const double sq = (std::sin(kTau * 545.0 * t) > 0 ? 1.0 : -1.0) +
                        (std::sin(kTau * 815.0 * t) > 0 ? 1.0 : -1.0);
      return g * 0.12 * hp.high(sq) * std::exp(-t / 0.07);
    });
  }
  void woodblock(double at, double g) {
    put(at, 0.05,
        [&](double t) { return g * 0.7 * std::exp(-t / 0.01) * std::sin(kTau * 1250.0 * t); });
  }

  // Pitched voices, `len` seconds from `at`.
  void saw(double at, double len, double midi, double g) {
    const double f = note_hz(midi);
    // Partials stop near 4 kHz, which limits the work and stays far below half the sample rate: a
    // 220 Hz note gets 18. At least one remains, however high the note.
    const int partials = std::max(1, static_cast<int>(4000.0 / f));
    put(at, len, [&](double t) {
      // The smallest of the three wins: a rise over 80 ms, a level of 1, and a fall over the last
      // 100 ms. A note too short for both ramps never reaches full level.
      const double env = std::min({1.0, t / 0.08, (len - t) / 0.1});
      double v = 0.0;
      for (int k = 1; k <= partials; ++k) v += std::sin(kTau * k * f * t) / (k * std::sqrt(k));
      return g * env * v;
    });
  }
  void organ(double at, double len, double midi, double g) {
    // Pairs of harmonic number and level, in the manner of organ drawbars.
    static constexpr double kBars[][2] = {{1, 1.0}, {2, 0.8}, {3, 0.5},
                                          {4, 0.4}, {6, 0.2}, {8, 0.2}};
    const double f = note_hz(midi);
    put(at, len, [&](double t) {
      const double env = std::min({1.0, t / 0.01, (len - t) / 0.02});
      double v = 0.0;
      for (const auto& b : kBars) v += b[1] * std::sin(kTau * b[0] * f * t);
      return g * 0.5 * env * v;
    });
  }
  void epiano(double at, double len, double midi, double g) {
    const double f = note_hz(midi);
    put(at, len, [&](double t) {
      // The strength of the frequency modulation fades from 1.8, so a note starts bright and
      // mellows into nearly a plain sine.
      const double index = 1.8 * std::exp(-t / 0.4);
      const double env = std::exp(-t / 1.6) * std::min(1.0, (len - t) / 0.05);
      return g * env * std::sin(kTau * f * t + index * std::sin(kTau * f * t));
    });
  }
  // A plucked string (Karplus-Strong), with its own noise burst.
  void pluck(double at, double len, double midi, double g, double damping = 0.996) {
    // The delay line's length sets the pitch, rounded down to whole samples: note 57 at 44100 Hz
    // gives 200. Two is the least, so that a sample has a neighbour to be averaged with.
    const auto period = std::max<std::size_t>(2, static_cast<std::size_t>(rate_ / note_hz(midi)));
    std::vector<double> line(period);
    for (auto& v : line) v = white();
    std::size_t i = 0;
    put(at, len, [&](double t) {
      const std::size_t j = (i + 1) % period;
      const double v = line[i];
      // Averaging neighbours takes away the high frequencies a little more on each pass round the
      // line, and the damping takes away some of the level. A value nearer 1 rings longer.
      line[i] = damping * 0.5 * (line[i] + line[j]);
      i = j;
      return g * v * std::min(1.0, (len - t) / 0.03);
    });
  }
  void square_bass(double at, double len, double midi, double g) {
    const double f = note_hz(midi);
    OnePole lp(700.0, rate_);
    put(at, len, [&](double t) {
      // After the 5 ms attack the level sinks from 1 towards 0.6, which leaves an accent at the
      // front of the note.
      const double env =
          std::min({1.0, t / 0.005, (len - t) / 0.02}) * (0.6 + 0.4 * std::exp(-t / 0.2));
      return g * env * lp.low(std::sin(kTau * f * t) > 0.0 ? 1.0 : -1.0);
    });
  }
  void sub_bass(double at, double len, double midi, double g) {
    const double f = note_hz(midi);
    put(at, len, [&](double t) {
      const double env = std::min({1.0, t / 0.01, (len - t) / 0.05});
      return g * env * (std::sin(kTau * f * t) + 0.25 * std::sin(kTau * 2.0 * f * t));
    });
  }

 private:
  std::uint32_t rate_;
  std::vector<float> out_;
  std::mt19937 gen_;
  // The standard does not fix how this distribution turns generator output into numbers, so the
  // same seed can give different samples with another standard library.
  std::uniform_real_distribution<double> uni_{-1.0, 1.0};
};

// Chords as (root offset from the tonic in semitones, quality): 0 major, 1 minor, 2 dominant
// seventh, 3 minor seventh.
struct Chord {
  int root;
  int quality;
};
// Gives semitones above the chord's own root, not above the tonic. A quality outside the table
// falls back to a major triad.
inline std::vector<int> chord_notes(const Chord& c) {
  switch (c.quality) {
    case 1:
      return {0, 3, 7};
    case 2:
      return {0, 4, 7, 10};
    case 3:
      return {0, 3, 7, 10};
    default:
      return {0, 4, 7};
  }
}

// The entries differ in length: the ii7 V7 one has six chords, the others four. Callers must wrap
// a bar number by the size of the chosen entry.
inline const std::vector<std::vector<Chord>>& major_progressions() {
  static const std::vector<std::vector<Chord>> p = {
      {{0, 0}, {5, 0}, {0, 0}, {7, 2}},                  // I IV I V7
      {{0, 0}, {4, 1}, {5, 0}, {7, 0}},                  // I iii IV V
      {{0, 0}, {2, 2}, {7, 0}, {0, 0}},                  // I II7 V I
      {{9, 1}, {5, 0}, {0, 0}, {7, 0}},                  // vi IV I V
      {{0, 0}, {10, 0}, {5, 0}, {0, 0}},                 // I bVII IV I
      {{2, 3}, {7, 2}, {2, 3}, {7, 2}, {0, 0}, {0, 0}},  // ii7 V7 ii7 V7 I I
      {{0, 0}, {7, 0}, {7, 0}, {0, 0}},                  // I V V I
      {{0, 2}, {5, 2}, {0, 2}, {7, 2}},                  // blues sevenths
  };
  return p;
}
inline const std::vector<std::vector<Chord>>& minor_progressions() {
  static const std::vector<std::vector<Chord>> p = {
      {{0, 1}, {8, 0}, {10, 0}, {0, 1}},  // i VI VII i
      {{0, 1}, {5, 1}, {7, 1}, {0, 1}},   // i iv v i
      {{0, 1}, {10, 0}, {8, 0}, {7, 0}},  // i VII VI V
      {{0, 1}, {5, 1}, {10, 0}, {3, 0}},  // i iv VII III
      {{0, 1}, {7, 2}, {0, 1}, {7, 2}},   // i V7 i V7
      {{0, 3}, {5, 3}, {7, 2}, {0, 3}},   // i7 iv7 V7 i7
  };
  return p;
}

// Beat positions over time: seconds of beat `b` (fractional), under the song's tempo changes.
class Clock {
 public:
  // The song is kept by reference, so it has to outlive the clock.
  explicit Clock(const HoldoutSong& s) : s_(s) {}
  double at(double beat) const {
    const double p = 60.0 / s_.bpm;
    // The number of opening-tempo beats in 70 % of the song. At 111 BPM and 45 s that is 58.275
    // beats, or 31.5 s; later beats are counted on from there, so time has no jump at the change.
    const double change_beat = 0.7 * s_.secs / p;
    if (s_.later_bpm > 0.0 && beat > change_beat) {
      return change_beat * p + (beat - change_beat) * 60.0 / s_.later_bpm;
    }
    const double slow_beat = 0.9 * s_.secs / p;
    if (s_.ritard > 0.0 && beat > slow_beat) {
      // The beat stretches linearly up to 1 + ritard at the end.
      const double x = beat - slow_beat;
      const double span = 0.1 * s_.secs / p;
      // The sum of beat lengths that grow in a straight line, hence the half and the square. At
      // 157 BPM with a ritard of 0.1, the beats that would fill the last 4.5 s need 4.725 s, so
      // the final ones fall past the end of the buffer.
      return slow_beat * p + p * (x + 0.5 * s_.ritard * x * x / span);
    }
    return beat * p;
  }

 private:
  const HoldoutSong& s_;
};

// One bar of drums from beat `b0`; `bar` counts bars from the start.
inline void drums(Mixer& m, const HoldoutSong& s, const Clock& c, double b0, int bar) {
  // Steps are sixteenth notes: T(6) is one and a half beats into the bar, and fractions give
  // swing. Each call draws its own jitter, so two sounds on the same step start slightly apart.
  auto T = [&](double step16) { return c.at(b0 + step16 / 4.0) + m.jitter(4.0); };
  switch (s.groove) {
    case Groove::None:
      break;
    case Groove::Rock:
      for (double k : {0.0, 8.0, 10.0}) m.kick_punch(T(k), k == 10.0 ? 0.7 : 1.0);
      for (double sn : {4.0, 12.0}) m.snare(T(sn), 1.0);
      for (int h = 0; h < 16; h += 2) m.hat(T(h), h % 4 == 0 ? 0.9 : 0.55, 0.03);
      break;
    case Groove::Motown:
      for (double k : {0.0, 6.0, 8.0}) m.kick_punch(T(k), 0.9);
      // All four beats get a snare; the test picks steps 4 and 12, the second and fourth beats, as
      // the louder ones.
      for (int sn = 0; sn < 16; sn += 4) m.snare(T(sn), sn % 8 == 4 ? 1.0 : 0.7);
      m.shaker(T(2), 0.6);
      for (int h = 0; h < 16; h += 2) m.shaker(T(h), 0.8);
      break;
    case Groove::Disco:
      for (int k = 0; k < 16; k += 4) m.kick_punch(T(k), 1.0);
      m.clap(T(4), 0.8);
      m.clap(T(12), 0.8);
      for (int h = 2; h < 16; h += 4) m.hat(T(h), 0.8, 0.14);
      for (int h = 0; h < 16; ++h) m.shaker(T(h), h % 2 ? 0.5 : 0.3);
      break;
    case Groove::Funk:
      for (double k : {0.0, 3.0, 10.0}) m.kick_punch(T(k), k == 0.0 ? 1.0 : 0.75);
      m.snare(T(4), 1.0);
      m.snare(T(12), 1.0);
      m.snare(T(7), 0.25);
      m.snare(T(15), 0.2);
      for (int h = 0; h < 16; ++h) m.hat(T(h), h % 2 ? 0.35 : 0.7, 0.02);
      break;
    case Groove::JazzRide:
      // Ding, ding-a ding: the "a" swung two thirds into the beat.
      for (int b = 0; b < 4; ++b) m.ride(T(4.0 * b), b % 2 ? 0.8 : 1.0);
      // Step 4 is the second beat and 8/3 steps are two thirds of a beat, so this lands at step
      // 6.67, the last triplet of that beat.
      m.ride(T(4.0 + 8.0 / 3.0), 0.6);
      m.ride(T(12.0 + 8.0 / 3.0), 0.6);
      m.hat(T(4), 0.7, 0.02);  // the foot on two and four
      m.hat(T(12), 0.7, 0.02);
      for (int b = 0; b < 4; ++b) m.kick_punch(T(4.0 * b), 0.25);
      if (bar % 4 == 3) m.snare(T(14.0 + 2.0 / 3.0), 0.5);
      break;
    case Groove::BluesShuffle:
      for (int b = 0; b < 4; ++b) {
        m.hat(T(4.0 * b), 0.8, 0.04);
        m.hat(T(4.0 * b + 8.0 / 3.0), 0.6, 0.04);
      }
      m.kick_punch(T(0), 1.0);
      m.kick_punch(T(8), 0.9);
      m.kick_punch(T(8.0 + 8.0 / 3.0), 0.5);
      m.snare(T(4), 0.9);
      m.snare(T(12), 0.9);
      break;
    case Groove::Trap:
      // Half-time: one snare a bar, hats in sixteenths with rolls.
      m.kick_808(T(0), 1.0);
      m.kick_808(T(6), 0.8);
      if (bar % 2) m.kick_808(T(11), 0.7);
      m.clap(T(8), 1.0);
      for (int h = 0; h < 16; ++h) m.hat(T(h), h % 4 == 0 ? 0.8 : 0.5, 0.015);
      if (bar % 4 == 3) {
        // Six hits two thirds of a step apart, from step 12 to 15.33, lie over the straight hats
        // of the last beat.
        for (int r = 0; r < 6; ++r) m.hat(T(12.0 + r * (2.0 / 3.0)), 0.45, 0.01);
      }
      break;
    case Groove::TwoStep:
      m.kick_punch(T(0), 1.0);
      m.kick_punch(T(10), 0.85);
      m.snare(T(4), 1.0);
      m.snare(T(12), 1.0);
      if (bar % 2) m.snare(T(14), 0.3);
      for (int h = 0; h < 16; h += 2) m.hat(T(h), 0.5, 0.025);
      m.ride(T(0), 0.4);
      break;
    case Groove::Punk:
      // Double-time: kick on the beats, snare on every "and".
      for (int b = 0; b < 4; ++b) {
        m.kick_punch(T(4.0 * b), 1.0);
        m.snare(T(4.0 * b + 2.0), 0.9);
        m.hat(T(4.0 * b), 0.6, 0.05);
        m.hat(T(4.0 * b + 2.0), 0.6, 0.05);
      }
      break;
    case Groove::Bossa:
      for (double k : {0.0, 3.0, 4.0, 8.0, 11.0, 12.0}) m.kick_punch(T(k), 0.6);
      for (double r : {0.0, 3.0, 6.0, 10.0, 12.0}) m.rim(T(r), 0.8);
      for (int h = 0; h < 16; h += 2) m.hat(T(h), 0.45, 0.02);
      break;
    case Groove::Dembow:
      for (int k = 0; k < 16; k += 4) m.kick_punch(T(k), 1.0);
      // Both halves of the bar carry the same pattern: 3 and 6, then 8 steps later 11 and 14.
      for (double sn : {3.0, 6.0, 11.0, 14.0}) m.snare(T(sn), 0.8);
      for (int h = 0; h < 16; h += 2) m.shaker(T(h), 0.6);
      m.cowbell(T(0), 0.5);
      break;
    case Groove::Metronome:
      for (int b = 0; b < 4; ++b) m.woodblock(T(4.0 * b), b == 0 ? 1.0 : 0.6);
      break;
  }
}

}  // namespace detail

// The song's mono samples at its own rate.
inline std::vector<float> render_holdout_song(const HoldoutSong& s) {
  using namespace detail;
  Mixer m(s.rate, s.secs, s.seed);
  const Clock clock(s);
  const auto& progs = s.minor ? minor_progressions() : major_progressions();
  const auto& prog = progs[static_cast<std::size_t>(s.progression) % progs.size()];
  // Kept apart from Mixer's generator, so the choice of bass approach notes does not depend on how
  // much noise the sounds have drawn.
  std::mt19937 pick(s.seed * 7919u + 13u);

  const int tonic = 48 + s.tonic;  // the chords' root octave
  const double end_beat = [&] {
    // Counts whole bars until one would start at or after the end, following tempo changes through
    // the clock. At 61 BPM a bar lasts 3.93 s, so 45 s needs 12 bars, and put() cuts the last one
    // short.
    double b = 0.0;
    while (clock.at(b) < s.secs) b += 4.0;
    return b;
  }();
  const int bars = static_cast<int>(end_beat / 4.0);
  const int break_from = s.breakdown ? bars / 2 - 4 : -1;
  for (int bar = 0; bar < bars; ++bar) {
    const double b0 = 4.0 * bar;
    const bool quiet = bar >= break_from && bar < break_from + 8;
    if (!quiet) drums(m, s, clock, b0, bar);
    // One chord a bar, the last bars resting on the tonic chord.
    const Chord chord = bar >= bars - 2 ? Chord{0, s.minor ? 1 : 0}
                                        : prog[static_cast<std::size_t>(bar) % prog.size()];
    const double t0 = clock.at(b0), t1 = clock.at(b0 + 4.0);
    const std::vector<int> notes = chord_notes(chord);
    int root = tonic + chord.root;
    // Offsets above 6 drop an octave, which keeps roots from 5 semitones below the tonic to 6
    // above: an offset of 7 becomes -5, while 5 stays.
    if (root > tonic + 6) root -= 12;  // voice-lead within about an octave
    switch (s.comp) {
      case Comp::Saw:
        for (int n : notes) m.saw(t0, t1 - t0, root + 12 + n, 0.05);
        break;
      case Comp::Organ:
        for (int n : notes) m.organ(t0, t1 - t0, root + 12 + n, 0.07);
        break;
      case Comp::EPiano:
        for (int half = 0; half < 2; ++half) {
          const double a = clock.at(b0 + 2.0 * half), e = clock.at(b0 + 2.0 * half + 2.0);
          for (int n : notes) m.epiano(a, e - a, root + 12 + n, 0.09);
        }
        break;
      case Comp::PluckArp:
        for (int k = 0; k < 8; ++k) {
          const double a = clock.at(b0 + 0.5 * k);
          // The notes cycle in eighths, with the second half of the bar an octave up. A major
          // triad gives 0, 4, 7, 0, 16, 19, 12, 16; the cycle runs on across the middle and does
          // not restart.
          m.pluck(a, 0.6,
                  root + 12 + notes[static_cast<std::size_t>(k) % notes.size()] + (k >= 4 ? 12 : 0),
                  0.12, 0.998);
        }
        for (int n : notes) m.saw(t0, t1 - t0, root + n, 0.02);
        break;
      case Comp::Stabs:
        for (int k = 0; k < 4; ++k) {
          // The added half beat puts the stabs between the beats, so they give the tempo analysis
          // energy away from the pulse.
          const double a = clock.at(b0 + k + 0.5);
          for (int n : notes) m.organ(a, 0.12, root + 12 + n, 0.06);
        }
        for (int n : notes) m.saw(t0, t1 - t0, root + 12 + n, 0.02);
        break;
    }
    // The bass, in the octave below the chords.
    const int b = root - 12;
    // The start is jittered but the end is not, so a late note is shorter instead of running
    // longer.
    auto note = [&](double beat, double len_beats, int midi, double g) {
      const double a = clock.at(b0 + beat) + m.jitter(3.0);
      const double e = clock.at(b0 + beat + len_beats);
      if (s.bass == BassFigure::Sub808) {
        m.sub_bass(a, e - a, midi, g);
      } else if (s.seed % 2) {
        m.square_bass(a, e - a, midi, g * 0.6);
      } else {
        m.pluck(a, e - a, midi, g * 1.6, 0.999);
      }
    };
    // Odd qualities, 1 and 3, are the minor ones.
    const int third = chord.quality % 2 ? 3 : 4;
    switch (s.bass) {
      case BassFigure::None:
        break;
      case BassFigure::Walking: {
        const Chord next = prog[static_cast<std::size_t>(bar + 1) % prog.size()];
        int next_root = tonic + next.root;
        if (next_root > tonic + 6) next_root -= 12;
        // The last beat leads into the next chord of the progression from a semitone above or
        // below its bass note. With the tonic at 48 and a next offset of 5, the target is 41 and
        // the approach 40 or 42.
        const int approach = next_root - 12 + (pick() % 2 ? 1 : -1);
        const int line[] = {b, b + third, b + 7, approach};
        for (int k = 0; k < 4; ++k) note(k, 0.92, line[k], 0.3);
        break;
      }
      case BassFigure::Funk:
        note(0.0, 0.5, b, 0.32);
        note(0.75, 0.25, b + 12, 0.22);
        note(1.5, 0.5, b + 7, 0.26);
        note(2.5, 0.25, b, 0.26);
        note(3.25, 0.5, b + 10, 0.22);
        break;
      case BassFigure::Octaves:
        for (int k = 0; k < 8; ++k) note(0.5 * k, 0.45, b + (k % 2 ? 12 : 0), 0.25);
        break;
      case BassFigure::Whole:
        note(0.0, 3.6, b, 0.32);
        // In odd bars a fifth leads into the next bar; it overlaps the last tenth of a beat of the
        // long note.
        if (bar % 2) note(3.5, 0.45, b + 7, 0.2);
        break;
      case BassFigure::Dotted:
        note(0.0, 1.4, b, 0.3);
        note(1.5, 1.0, b + 7, 0.26);
        note(2.5, 1.4, b + 12, 0.22);
        break;
      case BassFigure::Sub808:
        note(0.0, 1.4, b, 0.35);
        note(1.5, 2.4, b, 0.3);
        break;
    }
  }
  // Keep the mix clear of clipping.
  auto& out = m.samples();
  float peak = 0.0f;
  for (float v : out) peak = std::max(peak, std::fabs(v));
  // The mix is only ever turned down: a peak of 1.9 halves it, while quieter songs keep their
  // level. Silence never reaches the division.
  if (peak > 0.95f) {
    for (float& v : out) v *= 0.95f / peak;
  }
  // out refers to the buffer inside the local Mixer, so the samples are copied for the caller.
  return out;
}

// The set: 24 songs at tempos from 61 to 198 BPM over all twelve tonics in both modes, and three
// without a beat.
inline std::vector<HoldoutSong> holdout_song_set() {
  using G = Groove;
  using C = Comp;
  using B = BassFigure;
  // The columns are name, bpm, later_bpm, ritard, tonic, minor, progression, groove, comp and
  // bass. Fields left off the end keep their defaults, so the songs here last 45 s.
  std::vector<HoldoutSong> set = {
      {"jazz ride 61", 61, 0, 0, 5, false, 2, G::JazzRide, C::EPiano, B::Walking},
      {"trap 66", 66, 0, 0, 10, true, 0, G::Trap, C::Saw, B::Sub808},
      {"rock 72", 72, 0, 0, 2, false, 1, G::Rock, C::Organ, B::Whole},
      {"bossa 78", 78, 0, 0, 9, true, 3, G::Bossa, C::PluckArp, B::Dotted},
      {"funk 84", 84, 0, 0, 7, false, 7, G::Funk, C::Stabs, B::Funk},
      {"blues shuffle 89", 89, 0, 0, 4, false, 7, G::BluesShuffle, C::Organ, B::Walking},
      {"dembow 93", 93, 0, 0, 1, true, 2, G::Dembow, C::Saw, B::Dotted},
      {"motown 99", 99, 0, 0, 11, false, 0, G::Motown, C::EPiano, B::Walking},
      {"metronome 104", 104, 0, 0, 6, true, 4, G::Metronome, C::Saw, B::Whole},
      {"rock 111 to 118", 111, 118, 0, 0, true, 1, G::Rock, C::Saw, B::Octaves},
      {"disco 117", 117, 0, 0, 8, false, 3, G::Disco, C::Stabs, B::Octaves},
      {"funk 122", 122, 0, 0, 3, true, 5, G::Funk, C::EPiano, B::Funk},
      {"disco 127 with a break", 127, 0, 0, 10, false, 5, G::Disco, C::Saw, B::Octaves, true},
      {"two-step 133", 133, 0, 0, 5, true, 4, G::TwoStep, C::PluckArp, B::Sub808},
      {"trap 138", 138, 0, 0, 2, true, 1, G::Trap, C::Saw, B::Sub808},
      {"punk 144", 144, 0, 0, 9, false, 6, G::Punk, C::Saw, B::Octaves},
      {"jazz ride 151", 151, 0, 0, 0, false, 5, G::JazzRide, C::EPiano, B::Walking},
      {"motown 157 slowing", 157, 0, 0.1, 7, true, 0, G::Motown, C::Organ, B::Walking},
      {"rock 163", 163, 0, 0, 4, true, 3, G::Rock, C::Organ, B::Whole},
      {"two-step 169", 169, 0, 0, 1, false, 0, G::TwoStep, C::Saw, B::Funk},
      {"bossa 176", 176, 0, 0, 11, true, 2, G::Bossa, C::EPiano, B::Walking},
      {"metronome 183", 183, 0, 0, 6, false, 2, G::Metronome, C::Organ, B::Walking},
      {"blues shuffle 191", 191, 0, 0, 3, false, 4, G::BluesShuffle, C::Saw, B::Walking},
      {"punk 198", 198, 0, 0, 8, true, 1, G::Punk, C::Organ, B::Octaves},
  };
  for (std::size_t i = 0; i < set.size(); ++i) {
    // Seed and rate follow from the position in the list, so inserting or moving a song changes
    // the audio of those after it; append new ones at the end. Even positions get even seeds and
    // so the plucked bass, unless the figure is Sub808.
    set[i].seed = static_cast<unsigned>(1000 + 37 * i);
    set[i].rate = i % 3 == 2 ? 48000 : 44100;
  }
  return set;
}

inline std::vector<HoldoutSong> holdout_beatless_set() {
  // The zero in the bpm column is a placeholder that the loop below replaces. Rendering needs a
  // positive tempo, since a beat lasts 60 / bpm seconds.
  std::vector<HoldoutSong> set = {
      {"organ chords", 0, 0, 0, 2, false, 0, Groove::None, Comp::Organ, BassFigure::Whole},
      {"saw pad in minor", 0, 0, 0, 9, true, 3, Groove::None, Comp::Saw, BassFigure::None},
      {"electric piano", 0, 0, 0, 5, false, 1, Groove::None, Comp::EPiano, BassFigure::None},
  };
  // Without drums the "tempo" only paces the chord changes: one every eight seconds.
  for (auto& s : set) s.bpm = 30.0, s.seed = 4242u + static_cast<unsigned>(s.tonic);
  set[1].rate = 48000;
  return set;
}

}  // namespace orv::dj::holdout
