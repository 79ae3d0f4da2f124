#pragma once
// Generated songs with a known tempo and key for the tempo and key analysis: grooves (clicks, a
// backbeat, four-on-the-floor, swing, half-time, double-time, sixteenths, a broken beat), bass
// lines (held roots, walking, syncopated, off-beat, driving eighths), sustained chords with
// harmonics (some voiced from C3 in odd harmonics alone, as an organ's or a triangle pad's) over
// progressions in all twelve keys (some leaning on the dominant, all coming to rest on the tonic
// chord), and a few songs whose tempo steps or glides in their last third.
// Everything is made from the description; nothing is stored as audio.
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tempo_tracks.hpp"

namespace orv::dj::testing {

enum class Groove {
  None,
  Clicks,
  Backbeat,
  FourOnTheFloor,
  Swing,
  HalfTime,
  DoubleTime,
  Sixteenths,
  Broken
};
enum class Line { None, Roots, Walking, Syncopated, Offbeat, Eighths };

struct SongTrack {
  std::string name;
  double bpm = 120.0;  // the quarter-note tempo of the first two thirds
  int tonic = 0;       // pitch class of the key, 0 = C
  bool minor = false;
  int progression = 0;  // index into the mode's progressions
  Groove groove = Groove::Backbeat;
  Line bass = Line::Roots;
  std::uint32_t rate = 44100;
  double secs = 45.0;
  double to_bpm = 0.0;  // when set, the tempo of the last third
  bool glide = false;   // the last third moves there gradually instead of at once
  int chord_beats = 4;
  unsigned seed = 1;
  bool low_hollow = false;  // chords voiced an octave lower (from C3) in odd harmonics alone
};

namespace song_detail {

// Chords as (root above the tonic in semitones, minor?).
struct Degree {
  int root;
  bool minor;
};

inline const std::vector<std::vector<Degree>>& progressions(bool minor) {
  static const std::vector<std::vector<Degree>> major = {
      {{0, false}, {5, false}, {7, false}, {0, false}},  // I IV V I
      {{0, false}, {7, false}, {9, true}, {5, false}},   // I V vi IV
      {{0, false}, {7, false}, {0, false}, {7, false}},  // I V I V
      {{2, true}, {7, false}, {0, false}, {0, false}},   // ii V I I
      {{7, false}, {7, false}, {0, false}, {5, false}},  // V V I IV
      {{0, false}, {9, true}, {5, false}, {7, false}},   // I vi IV V
  };
  static const std::vector<std::vector<Degree>> minor_keys = {
      {{0, true}, {5, true}, {7, false}, {0, true}},     // i iv V i
      {{0, true}, {8, false}, {3, false}, {10, false}},  // i VI III VII
      {{0, true}, {7, false}, {0, true}, {7, false}},    // i V i V
      {{0, true}, {10, false}, {8, false}, {7, false}},  // i VII VI V
      {{7, false}, {7, false}, {0, true}, {5, true}},    // V V i iv
  };
  return minor ? minor_keys : major;
}

// Beat times under the song's tempo map.
inline std::vector<double> beat_times(const SongTrack& s, double first) {
  std::vector<double> beats;
  const double change_at = s.secs * 2.0 / 3.0;
  for (double t = first; t < s.secs + 4.0;) {
    beats.push_back(t);
    double bpm = s.bpm;
    if (s.to_bpm > 0.0 && t >= change_at) {
      const double x = std::min(1.0, (t - change_at) / (s.secs / 6.0));
      bpm = s.glide ? s.bpm + x * (s.to_bpm - s.bpm) : s.to_bpm;
    }
    t += 60.0 / bpm;
  }
  return beats;
}

// A sustained note with a few harmonics (a soft, string-like tone), or with `hollow` the odd
// ones alone (an organ's flute stops, a triangle pad).
inline void held(std::vector<float>& out, std::uint32_t rate, double at, double len, double midi,
                 double amp, bool hollow = false) {
  const double hz = tempo_detail::midi_hz(midi);
  tempo_detail::add(out, rate, at, len, [&](double t) {
    const double env = std::min({1.0, t / 0.06, (len - t) / 0.08});
    double v = 0.0;
    for (int k = 1; k <= 5; k += hollow ? 2 : 1)
      v += std::sin(tempo_detail::kTwoPi * k * hz * t) / (k * k);
    return amp * env * v;
  });
}

}  // namespace song_detail

// The song's mono samples at its own rate.
inline std::vector<float> render_song(const SongTrack& s) {
  using namespace tempo_detail;
  using namespace song_detail;
  const std::uint32_t rate = s.rate;
  std::vector<float> out(static_cast<std::size_t>(s.secs * rate), 0.0f);
  Kit kit{rate, std::mt19937(s.seed)};
  std::mt19937 gen(s.seed * 31u + 5u);
  std::uniform_real_distribution<double> loose(-0.003, 0.003);
  const std::vector<double> beats = beat_times(s, 0.2);
  // Time of a position in beats (fractions between two beats follow that beat's length).
  auto at = [&](double pos) {
    const auto i = static_cast<std::size_t>(pos);
    if (i + 1 >= beats.size()) return s.secs + 1.0;
    return beats[i] + (pos - i) * (beats[i + 1] - beats[i]) + loose(gen);
  };

  const std::size_t bars = beats.size() / 4;
  for (std::size_t bar = 0; bar < bars; ++bar) {
    const double b = 4.0 * bar;
    const int odd = static_cast<int>(bar % 2);
    switch (s.groove) {
      case Groove::None:
        break;
      case Groove::Clicks:
        for (int k = 0; k < 4; ++k) kit.click(out, at(b + k));
        break;
      case Groove::Backbeat:
        kit.kick(out, at(b));
        kit.kick(out, at(b + 2));
        if (odd) kit.kick(out, at(b + 2.5), 0.7);
        kit.snare(out, at(b + 1));
        kit.snare(out, at(b + 3));
        for (int h = 0; h < 8; ++h) kit.hat(out, at(b + 0.5 * h), h % 2 ? 0.6 : 1.0);
        break;
      case Groove::FourOnTheFloor:
        for (int k = 0; k < 4; ++k) {
          kit.kick(out, at(b + k));
          kit.hat(out, at(b + k + 0.5), 1.2, 0.06);
        }
        kit.snare(out, at(b + 1), 0.7);
        kit.snare(out, at(b + 3), 0.7);
        break;
      case Groove::Swing:
        for (int k = 0; k < 4; ++k) {
          kit.hat(out, at(b + k), 1.0);
          kit.hat(out, at(b + k + 2.0 / 3.0), 0.6);
        }
        kit.kick(out, at(b));
        kit.kick(out, at(b + 2 + 2.0 / 3.0), 0.6);
        kit.snare(out, at(b + 1));
        kit.snare(out, at(b + 3));
        break;
      case Groove::HalfTime:
        // The snare on three only, the hats keeping the tempo.
        kit.kick(out, at(b));
        if (odd) kit.kick(out, at(b + 1.5), 0.6);
        kit.snare(out, at(b + 2));
        for (int h = 0; h < 8; ++h) kit.hat(out, at(b + 0.5 * h), h % 2 ? 0.5 : 0.9);
        break;
      case Groove::DoubleTime:
        // A backbeat twice as fast as the song: kick on the beats, snare on every "and".
        for (int k = 0; k < 4; ++k) {
          kit.kick(out, at(b + k), k % 2 ? 0.8 : 1.0);
          kit.snare(out, at(b + k + 0.5), 0.8);
          kit.hat(out, at(b + k), 0.8);
          kit.hat(out, at(b + k + 0.5), 0.8);
        }
        break;
      case Groove::Sixteenths:
        kit.kick(out, at(b));
        kit.kick(out, at(b + 2.5), 0.8);
        kit.snare(out, at(b + 1));
        kit.snare(out, at(b + 3));
        for (int h = 0; h < 16; ++h) kit.hat(out, at(b + 0.25 * h), h % 4 ? 0.5 : 1.0, 0.015);
        break;
      case Groove::Broken:
        kit.kick(out, at(b));
        kit.kick(out, at(b + 1.5));
        kit.kick(out, at(b + 2.5), 0.8);
        kit.snare(out, at(b + 1));
        kit.snare(out, at(b + 3));
        for (int h = 0; h < 8; ++h) kit.hat(out, at(b + 0.5 * h), 0.8);
        break;
    }
  }

  // Chords and bass: one chord every `chord_beats`, the last two chords on the tonic.
  const auto& prog =
      progressions(s.minor)[static_cast<std::size_t>(s.progression) % progressions(s.minor).size()];
  const std::size_t per = static_cast<std::size_t>(s.chord_beats);
  const std::size_t chords = beats.size() / per;
  for (std::size_t c = 0; c < chords; ++c) {
    const bool ending = at(static_cast<double>((c + 2) * per)) > s.secs;
    const Degree d = ending ? Degree{0, s.minor} : prog[c % prog.size()];
    const bool chord_minor = d.minor;
    int root = 48 + (s.tonic + d.root) % 12;  // C3 .. B3
    const double t0 = at(static_cast<double>(c * per));
    const double t1 = at(static_cast<double>((c + 1) * per));
    for (int n : {0, chord_minor ? 3 : 4, 7, 12})
      held(out, rate, t0, t1 - t0, root + (s.low_hollow ? 0 : 12) + n, 0.035, s.low_hollow);
    const int bass = root - 12;
    const int third = chord_minor ? 3 : 4;
    auto note = [&](double pos, double len_beats, int midi, double amp) {
      const double a = at(static_cast<double>(c * per) + pos);
      const double e = at(static_cast<double>(c * per) + pos + len_beats);
      tone(out, rate, a, e - a, midi_hz(midi), amp);
    };
    for (std::size_t k = 0; k < per; k += 4) {
      const double q = static_cast<double>(k);
      switch (s.bass) {
        case Line::None:
          break;
        case Line::Roots:
          note(q, 3.8, bass, 0.25);
          break;
        case Line::Walking: {
          const int steps[] = {0, third, 7, (gen() % 2) ? 5 : 10};
          for (int j = 0; j < 4; ++j) note(q + j, 0.9, bass + steps[j], 0.22);
          break;
        }
        case Line::Syncopated:
          note(q, 0.7, bass, 0.24);
          note(q + 0.75, 0.5, bass + 12, 0.18);
          note(q + 1.5, 0.9, bass + 7, 0.2);
          note(q + 2.75, 0.5, bass, 0.2);
          note(q + 3.5, 0.4, bass + 10, 0.18);
          break;
        case Line::Offbeat:
          for (int j = 0; j < 4; ++j) note(q + j + 0.5, 0.45, bass, 0.22);
          break;
        case Line::Eighths:
          for (int j = 0; j < 8; ++j) note(q + 0.5 * j, 0.45, bass, j % 2 ? 0.16 : 0.22);
          break;
      }
    }
  }
  return out;
}

// The set the analysis is tuned on: 27 songs from 60 to 200 BPM in all twelve keys, major and
// minor, at both rates.
inline std::vector<SongTrack> song_track_set() {
  using G = Groove;
  using L = Line;
  std::vector<SongTrack> set = {
      {"half-time 60", 60, 0, false, 0, G::HalfTime, L::Roots},
      {"clicks 64", 64, 7, true, 1, G::Clicks, L::Walking},
      {"swing 68", 68, 2, false, 2, G::Swing, L::Walking},
      {"half-time 70", 70, 9, true, 2, G::HalfTime, L::Syncopated},
      {"backbeat 76", 76, 4, false, 3, G::Backbeat, L::Roots},
      {"double-time 84", 84, 11, true, 0, G::DoubleTime, L::Walking},
      {"sixteenths 88", 88, 5, false, 4, G::Sixteenths, L::Syncopated},
      {"broken 93", 93, 1, true, 3, G::Broken, L::Offbeat},
      {"swing 98", 98, 8, false, 5, G::Swing, L::Walking},
      {"four on the floor 105", 105, 3, true, 4, G::FourOnTheFloor, L::Offbeat},
      {"backbeat 112 stepping to 117", 112, 10, false, 1, G::Backbeat, L::Eighths},
      {"half-time 118", 118, 6, true, 0, G::HalfTime, L::Walking},
      {"four on the floor 124", 124, 0, true, 2, G::FourOnTheFloor, L::Roots},
      {"swing 131 gliding to 135", 131, 7, false, 0, G::Swing, L::Walking},
      {"sixteenths 137", 137, 2, true, 1, G::Sixteenths, L::Roots},
      {"backbeat 143", 143, 9, false, 2, G::Backbeat, L::Syncopated},
      {"double-time 148", 148, 4, true, 3, G::DoubleTime, L::Roots},
      {"backbeat 154", 154, 11, false, 4, G::Backbeat, L::Walking},
      {"broken 160", 160, 5, true, 2, G::Broken, L::Roots},
      {"four on the floor 166", 166, 1, false, 0, G::FourOnTheFloor, L::Eighths},
      {"swing 172", 172, 8, true, 1, G::Swing, L::Walking},
      {"backbeat 179", 179, 3, false, 2, G::Backbeat, L::Roots},
      {"sixteenths 188", 188, 10, true, 4, G::Sixteenths, L::Walking},
      {"backbeat 200", 200, 6, false, 5, G::Backbeat, L::Offbeat},
      {"sixteenths 62", 62, 11, false, 2, G::Sixteenths, L::Eighths},
      {"double-time 193", 193, 4, true, 4, G::DoubleTime, L::Walking},
      {"broken 199", 199, 9, true, 0, G::Broken, L::Eighths},
  };
  set[10].to_bpm = 117.0;
  set[13].to_bpm = 135.0;
  set[13].glide = true;
  for (std::size_t i = 0; i < set.size(); ++i) {
    set[i].seed = static_cast<unsigned>(101 + i);
    set[i].rate = i % 2 ? 48000 : 44100;
    if (i % 5 == 3) set[i].chord_beats = 8;
    if (i % 4 == 2) set[i].low_hollow = true;
  }
  return set;
}

// Sustained chords and nothing else: a key, but no tempo to find.
inline std::vector<SongTrack> beatless_song_set() {
  std::vector<SongTrack> set = {
      {"held chords in D", 30, 2, false, 0, Groove::None, Line::Roots},
      {"held chords in F minor", 30, 5, true, 3, Groove::None, Line::None, 48000},
      {"held chords in B flat", 30, 10, false, 1, Groove::None, Line::Roots},
  };
  for (std::size_t i = 0; i < set.size(); ++i) set[i].seed = static_cast<unsigned>(301 + i);
  return set;
}

}  // namespace orv::dj::testing
