#pragma once
// The standard pop and rock beat at a known tempo: kick on one and three, snare on two and four,
// with or without eighth-note hi-hats, straight or swung, or a kick-snare pattern with a pickup
// kick before the bar; a bass on the beats and a held chord per bar over whole rounds of the loop
// I V vi IV, so that the song ends on IV as if fading on the loop. One description gives the hits
// and notes, which are either synthesised here (drums of their own making: a pitch-swept kick, a
// noise snare with its body, a noise hat) or written as General MIDI notes for a soundfont.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace orv::dj::testing {

enum class PopFeel { Straight, Swung, Pickup };

struct PopBeat {
  std::string name;
  double bpm = 120.0;
  PopFeel feel = PopFeel::Straight;
  bool hats = true;  // eighth-note hi-hats (Pickup plays none)
  std::uint32_t rate = 44100;
  double secs = 30.0;  // the beat stops after the last whole round of the loop
  unsigned seed = 1;
  int tonic = 0;  // of the chord loop I V vi IV, as a pitch class
};

enum class PopSound { Kick, Snare, Hat, Bass, Chord };

struct PopHit {
  PopSound sound;
  double beat;  // position in beats from the start
  double len;   // in beats (pitched sounds)
  int key;      // MIDI note (pitched sounds)
  double gain;  // 0..1
};

inline std::vector<PopHit> pop_hits(const PopBeat& b) {
  std::vector<PopHit> hits;
  const double lead_in = 0.5;  // beats of silence before the first bar
  // Whole rounds of the loop, at least one.
  const int bars =
      std::max(4, static_cast<int>((b.secs * b.bpm / 60.0 - lead_in - 1.0) / 16.0) * 4);
  const int loop[4][3] = {{0, 4, 7}, {7, 11, 14}, {9, 12, 16}, {5, 9, 12}};  // I V vi IV
  const double off = b.feel == PopFeel::Swung ? 2.0 / 3.0 : 0.5;
  for (int bar = 0; bar < bars; ++bar) {
    const double t = lead_in + 4.0 * bar;
    hits.push_back({PopSound::Kick, t, 0.25, 36, 1.0});
    hits.push_back({PopSound::Snare, t + 1, 0.25, 38, 0.9});
    hits.push_back({PopSound::Kick, t + 2, 0.25, 36, 0.95});
    hits.push_back({PopSound::Snare, t + 3, 0.25, 38, 0.9});
    if (b.feel == PopFeel::Pickup) {
      hits.push_back({PopSound::Kick, t + 3 + off, 0.25, 36, 0.8});
    } else if (b.hats) {
      for (int k = 0; k < 4; ++k) {
        hits.push_back({PopSound::Hat, t + k, 0.1, 42, 0.7});
        hits.push_back({PopSound::Hat, t + k + off, 0.1, 42, 0.5});
      }
    }
    const int* chord = loop[bar % 4];
    const int root = 48 + b.tonic % 12;
    for (int k = 0; k < 4; ++k) {
      hits.push_back({PopSound::Bass, t + k, 0.9, root - 12 + chord[0] % 12, 0.8});
    }
    for (int j = 0; j < 3; ++j) hits.push_back({PopSound::Chord, t, 3.9, root + chord[j], 0.5});
  }
  return hits;
}

// The beat synthesised, mono at its own rate.
inline std::vector<float> render_pop_beat(const PopBeat& b) {
  constexpr double kTau = 2.0 * std::numbers::pi;
  const double rate = b.rate;
  std::vector<float> out(static_cast<std::size_t>(b.secs * rate), 0.0f);
  std::mt19937 gen(b.seed);
  std::uniform_real_distribution<double> white(-1.0, 1.0);
  std::normal_distribution<double> loose(0.0, 0.002);
  const double beat = 60.0 / b.bpm;
  auto add = [&](double at, double len, auto&& voice) {
    if (at < 0.0) return;
    const auto start = static_cast<std::size_t>(at * rate);
    const auto n = static_cast<std::size_t>(len * rate);
    for (std::size_t i = 0; i < n && start + i < out.size(); ++i) {
      out[start + i] += static_cast<float>(voice(static_cast<double>(i) / rate));
    }
  };
  for (const PopHit& h : pop_hits(b)) {
    const double at = h.beat * beat + (h.sound == PopSound::Chord ? 0.0 : loose(gen));
    const double hz = 440.0 * std::pow(2.0, (h.key - 69) / 12.0);
    switch (h.sound) {
      case PopSound::Kick: {
        double phase = 0.0;
        add(at, 0.4, [&, g = h.gain](double t) {
          phase += kTau * (50.0 + 110.0 * std::exp(-t / 0.02)) / rate;
          return g * 0.8 * std::exp(-t / 0.15) * std::sin(phase);
        });
        break;
      }
      case PopSound::Snare: {
        double lp = 0.0;
        add(at, 0.3, [&, g = h.gain](double t) {
          lp = 0.6 * lp + 0.4 * white(gen);  // the noise a little darkened
          return g * (0.5 * lp * std::exp(-t / 0.09) +
                      0.25 * std::sin(kTau * 200.0 * t) * std::exp(-t / 0.04));
        });
        break;
      }
      case PopSound::Hat: {
        double prev = 0.0;
        add(at, 0.08, [&, g = h.gain](double t) {
          const double w = white(gen);
          const double v = w - prev;
          prev = w;
          return g * 0.12 * v * std::exp(-t / 0.018);
        });
        break;
      }
      case PopSound::Bass:
        add(at, h.len * beat, [&, g = h.gain, len = h.len * beat](double t) {
          const double env = std::min({1.0, t / 0.01, (len - t) / 0.02}) * std::exp(-t / 0.6);
          return g * 0.3 * env *
                 (std::sin(kTau * hz * t) + 0.4 * std::sin(2 * kTau * hz * t) +
                  0.15 * std::sin(3 * kTau * hz * t));
        });
        break;
      case PopSound::Chord:
        add(at, h.len * beat, [&, g = h.gain, len = h.len * beat](double t) {
          const double env = std::min({1.0, t / 0.08, (len - t) / 0.1});
          return g * 0.06 * env * (std::sin(kTau * hz * t) + 0.5 * std::sin(2 * kTau * hz * t));
        });
        break;
    }
  }
  return out;
}

}  // namespace orv::dj::testing
