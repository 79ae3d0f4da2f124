#pragma once
// Generated music at known tempos for the tempo analysis: drum patterns (clicks, a rock
// backbeat, four-on-the-floor, a swung shuffle, a broken beat, a sixteenth-note groove) over
// sustained tones (chord pads in several registers) and bass lines, plus tracks with no beat at
// all. Everything is made from the description; nothing is stored as audio.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace orv::dj::testing {

enum class Drums { None, Clicks, Backbeat, FourOnTheFloor, Shuffle, Broken, Sixteenths };
enum class Bass { None, Drone, Roots, Walking, Offbeat };

struct TempoTrack {
  std::string name;
  double bpm = 120.0;  // the quarter-note tempo the drums play (ignored without drums)
  std::uint32_t rate = 44100;
  Drums drums = Drums::Backbeat;
  Bass bass = Bass::None;
  std::vector<int> pad;      // MIDI notes held under everything (changing chord roots per bar
                             // when `pad_changes`)
  double pad_db = -21.0;     // the pad's level against the drums' peak
  bool pad_changes = false;  // the chord moves to another root every two bars
  double secs = 30.0;
  double first_beat = 0.25;
  unsigned seed = 1;
};

namespace tempo_detail {

inline double midi_hz(double note) {
  return 440.0 * std::pow(2.0, (note - 69.0) / 12.0);
}

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Adds a mono sound made by `voice(t)` for `len` seconds from `at` seconds.
template <typename F>
void add(std::vector<float>& out, std::uint32_t rate, double at, double len, F voice) {
  if (at < 0.0) return;
  const auto start = static_cast<std::size_t>(at * rate);
  const auto n = static_cast<std::size_t>(len * rate);
  for (std::size_t i = 0; i < n && start + i < out.size(); ++i) {
    out[start + i] += static_cast<float>(voice(static_cast<double>(i) / rate));
  }
}

struct Kit {
  std::uint32_t rate;
  std::mt19937 gen;
  std::uniform_real_distribution<double> noise{-1.0, 1.0};

  void kick(std::vector<float>& out, double at, double gain = 1.0) {
    double phase = 0.0;
    add(out, rate, at, 0.35, [&](double t) {
      const double f = 45.0 + 85.0 * std::exp(-t / 0.03);
      phase += kTwoPi * f / rate;
      return gain * 0.9 * std::exp(-t / 0.12) * std::sin(phase);
    });
  }
  void snare(std::vector<float>& out, double at, double gain = 1.0) {
    add(out, rate, at, 0.25, [&](double t) {
      const double body = std::sin(kTwoPi * 185.0 * t) * std::exp(-t / 0.05);
      return gain * (0.45 * noise(gen) * std::exp(-t / 0.07) + 0.3 * body);
    });
  }
  void hat(std::vector<float>& out, double at, double gain = 1.0, double decay = 0.02) {
    double prev = 0.0;
    add(out, rate, at, 6.0 * decay, [&](double t) {
      const double w = noise(gen);
      const double hp = w - prev;  // a first difference: the noise's top end
      prev = w;
      return gain * 0.16 * hp * std::exp(-t / decay);
    });
  }
  void click(std::vector<float>& out, double at) {
    add(out, rate, at, 0.03,
        [&](double t) { return 0.8 * std::exp(-t / 0.006) * std::sin(kTwoPi * 2000.0 * t); });
  }
};

// One bar of a pattern starting at `bar` seconds with beats `beat` seconds long.
inline void play_bar(Kit& kit, std::vector<float>& out, Drums drums, double bar, double beat,
                     int index) {
  const double e = beat / 2.0, s = beat / 4.0;
  switch (drums) {
    case Drums::None:
      break;
    case Drums::Clicks:
      for (int b = 0; b < 4; ++b) kit.click(out, bar + b * beat);
      break;
    case Drums::Backbeat:
      kit.kick(out, bar);
      kit.kick(out, bar + 2 * beat);
      if (index % 2 == 1) kit.kick(out, bar + 2 * beat + e, 0.7);
      kit.snare(out, bar + beat);
      kit.snare(out, bar + 3 * beat);
      for (int h = 0; h < 8; ++h) kit.hat(out, bar + h * e, h % 2 == 0 ? 1.0 : 0.6);
      break;
    case Drums::FourOnTheFloor:
      for (int b = 0; b < 4; ++b) {
        kit.kick(out, bar + b * beat);
        kit.hat(out, bar + b * beat + e, 1.2, 0.06);  // open hat on the off-beat
      }
      kit.snare(out, bar + beat, 0.7);
      kit.snare(out, bar + 3 * beat, 0.7);
      break;
    case Drums::Shuffle:
      // Swung eighths: the off-beat falls two thirds into the beat.
      for (int b = 0; b < 4; ++b) {
        kit.hat(out, bar + b * beat, 1.0);
        kit.hat(out, bar + b * beat + beat * 2.0 / 3.0, 0.7);
      }
      kit.kick(out, bar);
      kit.kick(out, bar + 2 * beat);
      kit.kick(out, bar + 2 * beat + beat * 2.0 / 3.0, 0.6);
      kit.snare(out, bar + beat);
      kit.snare(out, bar + 3 * beat);
      break;
    case Drums::Broken:
      kit.kick(out, bar);
      kit.kick(out, bar + beat + e);
      kit.kick(out, bar + 2 * beat + e, 0.8);
      kit.snare(out, bar + beat);
      kit.snare(out, bar + 3 * beat);
      if (index % 2 == 1) kit.snare(out, bar + 3 * beat + 3 * s, 0.4);
      for (int h = 0; h < 8; ++h) kit.hat(out, bar + h * e, 0.8);
      break;
    case Drums::Sixteenths:
      kit.kick(out, bar);
      kit.kick(out, bar + 2 * beat + s * 2, 0.8);
      kit.snare(out, bar + beat);
      kit.snare(out, bar + 3 * beat);
      for (int h = 0; h < 16; ++h) kit.hat(out, bar + h * s, h % 4 == 0 ? 1.0 : 0.5, 0.015);
      break;
  }
}

// A sustained tone with its octave and a soft attack and release, `len` seconds from `at`.
inline void tone(std::vector<float>& out, std::uint32_t rate, double at, double len, double hz,
                 double amp) {
  add(out, rate, at, len, [&](double t) {
    const double env = std::min({1.0, t / 0.04, (len - t) / 0.04});
    return amp * env * (std::sin(kTwoPi * hz * t) + 0.3 * std::sin(kTwoPi * 2.0 * hz * t));
  });
}

}  // namespace tempo_detail

// The track's mono samples at its own rate.
inline std::vector<float> render_tempo_track(const TempoTrack& spec) {
  using namespace tempo_detail;
  const std::uint32_t rate = spec.rate;
  std::vector<float> out(static_cast<std::size_t>(spec.secs * rate), 0.0f);
  Kit kit{rate, std::mt19937(spec.seed)};
  const double beat = 60.0 / spec.bpm;
  const double bar_len = 4.0 * beat;

  int index = 0;
  for (double bar = spec.first_beat; bar < spec.secs; bar += bar_len, ++index) {
    play_bar(kit, out, spec.drums, bar, beat, index);
  }

  // Bass: a sine with its octave, following the bar (or the beat).
  const double roots[] = {40, 45, 43, 38};  // E, A, G, D in the first octaves
  if (spec.bass == Bass::Drone) {
    tone(out, rate, 0.0, spec.secs, midi_hz(33), 0.25);
  } else if (spec.bass != Bass::None) {
    index = 0;
    for (double bar = spec.first_beat; bar < spec.secs; bar += bar_len, ++index) {
      const double root = roots[(index / 2) % 4];
      for (int b = 0; b < 4; ++b) {
        const double at = bar + b * beat;
        switch (spec.bass) {
          case Bass::Roots:
            if (b == 0) tone(out, rate, at, bar_len * 0.95, midi_hz(root), 0.25);
            break;
          case Bass::Walking:
            tone(out, rate, at, beat * 0.9,
                 midi_hz(root + (b == 1   ? 4
                                 : b == 2 ? 7
                                 : b == 3 ? 5
                                          : 0)),
                 0.22);
            break;
          case Bass::Offbeat:
            tone(out, rate, at + beat / 2.0, beat * 0.45, midi_hz(root), 0.22);
            break;
          default:
            break;
        }
      }
    }
  }

  // The pad: equal sines at `pad_db` below the drums' peak (about 0.9).
  if (!spec.pad.empty()) {
    const double amp =
        0.9 * std::pow(10.0, spec.pad_db / 20.0) / static_cast<double>(spec.pad.size());
    const double shifts[] = {0, 5, -3, 7};
    const double chord_len = spec.pad_changes ? 2.0 * bar_len : spec.secs;
    index = 0;
    for (double at = 0.0; at < spec.secs; at += chord_len, ++index) {
      const double len = std::min(chord_len, spec.secs - at);
      for (int note : spec.pad) {
        const double hz = midi_hz(note + (spec.pad_changes ? shifts[index % 4] : 0.0));
        add(out, rate, at, len, [&](double t) {
          const double env = std::min({1.0, t / 0.05, (len - t) / 0.05});
          return amp * env * std::sin(kTwoPi * hz * t);
        });
      }
    }
  }
  return out;
}

// The C-E-G pad an octave below middle C.
inline const std::vector<int>& low_triad() {
  static const std::vector<int> notes = {48, 52, 55};
  return notes;
}

// The set the tempo benchmark scores: 24 tracks at known tempos from 70 to 180 BPM at both
// rates, each with sustained tones under the beat, and three with no beat at all.
inline std::vector<TempoTrack> tempo_track_set() {
  const std::vector<int> mid = {60, 64, 67}, wide = {48, 55, 64, 71}, minor = {57, 60, 64};
  std::vector<TempoTrack> set = {
      {"clicks 84", 84, 44100, Drums::Clicks, Bass::None, low_triad()},
      {"clicks 150", 150, 48000, Drums::Clicks, Bass::Drone, mid},
      {"backbeat 72", 72, 44100, Drums::Backbeat, Bass::Roots, low_triad()},
      {"backbeat 96", 96, 48000, Drums::Backbeat, Bass::Walking, mid, -18.0, true},
      {"backbeat 118", 118, 44100, Drums::Backbeat, Bass::Roots, wide},
      {"backbeat 142", 142, 44100, Drums::Backbeat, Bass::Offbeat, low_triad()},
      {"backbeat 165", 165, 48000, Drums::Backbeat, Bass::Roots, minor, -15.0},
      {"four on the floor 120", 120, 44100, Drums::FourOnTheFloor, Bass::Offbeat, low_triad()},
      {"four on the floor 124", 124, 48000, Drums::FourOnTheFloor, Bass::Drone, wide, -18.0, true},
      {"four on the floor 128", 128, 44100, Drums::FourOnTheFloor, Bass::Roots, mid},
      {"four on the floor 138", 138, 48000, Drums::FourOnTheFloor, Bass::Walking, low_triad()},
      {"shuffle 88", 88, 44100, Drums::Shuffle, Bass::Walking, low_triad()},
      {"shuffle 104", 104, 48000, Drums::Shuffle, Bass::Roots, minor, -18.0, true},
      {"shuffle 132", 132, 44100, Drums::Shuffle, Bass::Drone, mid},
      {"broken 76", 76, 48000, Drums::Broken, Bass::Roots, wide},
      {"broken 110", 110, 44100, Drums::Broken, Bass::Offbeat, low_triad(), -16.0},
      {"broken 174", 174, 44100, Drums::Broken, Bass::Walking, minor},
      {"sixteenths 80", 80, 44100, Drums::Sixteenths, Bass::Roots, mid, -18.0},
      {"sixteenths 100", 100, 48000, Drums::Sixteenths, Bass::Walking, low_triad()},
      {"sixteenths 126", 126, 44100, Drums::Sixteenths, Bass::Offbeat, wide, -18.0, true},
      {"sixteenths 160", 160, 48000, Drums::Sixteenths, Bass::Roots, low_triad()},
      {"backbeat 180", 180, 44100, Drums::Backbeat, Bass::None, mid},
      {"four on the floor 70", 70, 48000, Drums::FourOnTheFloor, Bass::Roots, minor},
      {"clicks 112", 112, 44100, Drums::Clicks, Bass::Walking, wide},
  };
  for (std::size_t i = 0; i < set.size(); ++i) set[i].seed = static_cast<unsigned>(i + 1);
  return set;
}

// Sustained tones and nothing else: there is no tempo to find.
inline std::vector<TempoTrack> beatless_track_set() {
  return {
      {"chord 44.1 kHz", 0, 44100, Drums::None, Bass::None, low_triad(), 0.0},
      {"chord 48 kHz", 0, 48000, Drums::None, Bass::None, low_triad(), 0.0},
      {"chord and drone", 0, 44100, Drums::None, Bass::Drone, {48, 55, 64, 71}, -6.0},
  };
}

}  // namespace orv::dj::testing
