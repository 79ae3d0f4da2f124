#pragma once
// Scoring the tempo and key analysis on a set of WAV files of known tempo and key: the program's
// analysis (decoded and analysed whole, as `dj_analyze_file` reads a file), the method without its
// mends (`analyze_tempo_plain`, `detect_key_plain`) and `aubio tempo` (Debian's aubio-tools, which
// names no key) on the same files, the development and the held-out tracks counted apart.
#include <benchmark/benchmark.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "dj/analysis/track_analysis.hpp"
#include "dj/source/track_decoder.hpp"
#include "dj_test_audio.hpp"

namespace orv::dj::bench {

inline bool have_aubio() {
  static const bool have = std::system("command -v aubio > /dev/null 2>&1") == 0;
  return have;
}

inline const std::filesystem::path& work_dir() {
  static testing::TempDir dir;
  return dir.path();
}

// aubio's tempo: aubio-tools 0.4.9 prints one "<bpm> bpm" line; older versions print beat times,
// from which the tempo is 60 / the median interval between beats.
inline std::optional<double> aubio_bpm(const std::filesystem::path& wav) {
  static std::atomic<int> runs{0};
  const auto out = work_dir() / ("aubio_" + std::to_string(runs++) + ".txt");
  const std::string cmd =
      "aubio tempo -i '" + wav.string() + "' > '" + out.string() + "' 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return std::nullopt;
  std::ifstream in(out);
  std::vector<double> values;
  bool bpm_line = false;
  for (std::string word; in >> word;) {
    if (word == "bpm") {
      bpm_line = true;
      continue;
    }
    try {
      values.push_back(std::stod(word));
    } catch (const std::exception&) {
    }
  }
  if (bpm_line && !values.empty()) return values.front();
  if (values.size() < 3) return std::nullopt;
  std::vector<double> gaps;
  for (std::size_t i = 1; i < values.size(); ++i) gaps.push_back(values[i] - values[i - 1]);
  return 60.0 / median_f64(gaps);
}

struct ScoredTrack {
  std::string name;
  std::filesystem::path wav;
  double bpm = 0.0;  // the tempo played; 0 for music with no beat
  std::string key;   // Camelot code; empty when not known
  bool holdout = false;
};

inline std::string fixed(double v, int digits) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", digits, v);
  return text;
}

// Scores `tracks`, setting counters named "<part>_<who>_<figure>" with part "dev" or "holdout"
// and who "ours", "plain" or "aubio". A tempo counts when within 1 BPM of the tempo played folded
// into 70..180 (the range the analysis answers in); "double_or_half" counts answers a factor of
// two off it, "_above_0.5" those given with a confidence above 0.5; "beatless_confident" counts
// music with no beat given a tempo with confidence above 0.18 (every aubio answer). The label
// lists the development tracks ours missed (held-out tracks are counted, never listed).
inline void score_tracks(benchmark::State& state, const std::vector<ScoredTrack>& tracks) {
  struct Result {
    std::optional<TempoEstimate> ours, plain;
    std::optional<double> aubio;
    std::string ours_key, plain_key;
    bool decoded = false;
  };
  std::vector<Result> results(tracks.size());
  const bool aubio = have_aubio();
  for (auto _ : state) {
    tbb::parallel_for(std::size_t{0}, tracks.size(), [&](std::size_t i) {
      Result& r = results[i];
      auto decoded = decode_audio_file(tracks[i].wav);
      if (!decoded) return;
      r.decoded = true;
      const TrackAnalysis a = analyze_audio(*decoded);
      r.ours = a.tempo;
      r.ours_key = a.key ? a.key->key_camelot : "none";
      std::vector<float> mono(decoded->frames());
      for (std::size_t f = 0; f < mono.size(); ++f) {
        mono[f] = (decoded->samples[2 * f] + decoded->samples[2 * f + 1]) * 0.5f;
      }
      r.plain = analyze_tempo_plain(mono, decoded->sample_rate);
      const auto pk = detect_key_plain(mono, decoded->sample_rate);
      r.plain_key = pk ? pk->key_camelot : "none";
      if (aubio) r.aubio = aubio_bpm(tracks[i].wav);
    });
  }
  struct Figures {
    int tracks = 0, keyed = 0, beatless = 0;
    int hit[3] = {}, octave[3] = {}, octave_sure[2] = {}, out_of_range[2] = {};
    int key[2] = {}, beatless_sure[3] = {};
  };
  Figures parts[2];
  std::string missed;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    const ScoredTrack& t = tracks[i];
    const Result& r = results[i];
    if (!r.decoded) {
      state.SkipWithError(("cannot decode " + t.wav.string()).c_str());
      return;
    }
    Figures& f = parts[t.holdout ? 1 : 0];
    const std::optional<double> answers[3] = {
        r.ours ? std::optional<double>(r.ours->bpm) : std::nullopt,
        r.plain ? std::optional<double>(r.plain->bpm) : std::nullopt, r.aubio};
    const double conf[2] = {r.ours ? r.ours->bpm_confidence : 0.0,
                            r.plain ? r.plain->bpm_confidence : 0.0};
    if (t.bpm == 0.0) {
      ++f.beatless;
      for (int w = 0; w < 3; ++w) {
        f.beatless_sure[w] += answers[w] && (w == 2 || conf[w] > 0.18);
      }
    } else {
      ++f.tracks;
      const double truth = fold_bpm(t.bpm);
      for (int w = 0; w < 3; ++w) {
        if (!answers[w]) continue;
        const double got = *answers[w];
        const bool hit = std::fabs(got - truth) <= 1.0;
        const bool octave =
            !hit && (std::fabs(2.0 * got - truth) <= 1.0 || std::fabs(0.5 * got - truth) <= 1.0);
        f.hit[w] += hit;
        f.octave[w] += octave;
        if (w < 2) {
          f.octave_sure[w] += octave && conf[w] > 0.5;
          f.out_of_range[w] += got < 70.0 || got > 180.0;
        }
      }
    }
    if (!t.key.empty()) {
      ++f.keyed;
      f.key[0] += r.ours_key == t.key;
      f.key[1] += r.plain_key == t.key;
    }
    const bool tempo_missed = t.bpm != 0.0
                                  ? !(r.ours && std::fabs(r.ours->bpm - fold_bpm(t.bpm)) <= 1.0)
                                  : (r.ours && conf[0] > 0.18);
    const bool key_missed = !t.key.empty() && r.ours_key != t.key;
    if (!t.holdout && (tempo_missed || key_missed)) {
      missed +=
          (missed.empty() ? "" : "; ") + t.name + ": " +
          (r.ours ? fixed(r.ours->bpm, 1) + " (" + fixed(conf[0], 2) + ")" : std::string("none")) +
          (t.key.empty() ? "" : " " + r.ours_key + (key_missed ? " not " + t.key : ""));
    }
  }
  const char* who[3] = {"ours", "plain", "aubio"};
  for (int p = 0; p < 2; ++p) {
    const Figures& f = parts[p];
    if (f.tracks + f.beatless == 0) continue;
    const std::string part = p ? "holdout_" : "dev_";
    state.counters[part + "tracks"] = f.tracks;
    for (int w = 0; w < 3; ++w) {
      if (w == 2 && !aubio) continue;
      const std::string pre = part + who[w] + "_";
      if (f.tracks) {
        state.counters[pre + "within_1bpm"] = f.hit[w];
        state.counters[pre + "double_or_half"] = f.octave[w];
      }
      if (w < 2 && f.tracks) {
        state.counters[pre + "double_or_half_above_0.5"] = f.octave_sure[w];
        state.counters[pre + "outside_70_180"] = f.out_of_range[w];
      }
      if (w < 2 && f.keyed) state.counters[pre + "key_exact"] = f.key[w];
      if (f.beatless) state.counters[pre + "beatless_confident"] = f.beatless_sure[w];
    }
    if (f.keyed) state.counters[part + "keyed"] = f.keyed;
    if (f.beatless) state.counters[part + "beatless"] = f.beatless;
  }
  state.SetLabel(missed);
}

}  // namespace orv::dj::bench
