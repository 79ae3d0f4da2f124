// Track analysis of a generated 4-minute track, next to `aubio tempo` (Debian's aubio-tools) on
// the same file in the same run, the BPM accuracy of both on the same generated click tracks and
// on generated music with sustained tones under the beat, and the tempo (both) and key (ours) of
// two sets of generated songs, one of them from a generator the analysis was not tuned on.
// The aubio runs are skipped when the tool is not installed.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>

#include "dj/analysis/track_analysis.hpp"
#include "dj/source/track_decoder.hpp"
#include "dj_test_audio.hpp"
#include "holdout_songs.hpp"
#include "song_tracks.hpp"
#include "tempo_tracks.hpp"

namespace orv::dj {
namespace {

constexpr std::uint32_t kRate = 44100;

bool have_aubio() {
  return std::system("command -v aubio > /dev/null 2>&1") == 0;
}

const std::filesystem::path& work_dir() {
  static testing::TempDir dir;
  return dir.path();
}

// Clicks at a tempo over a slow chord pad, mono.
std::vector<float> beat_track(double bpm, double secs) {
  auto mono = testing::click_track(bpm, kRate, secs, 0.2);
  const double notes[] = {130.81, 164.81, 196.0};
  for (std::size_t i = 0; i < mono.size(); ++i) {
    double v = 0.0;
    for (double f : notes) v += std::sin(2.0 * M_PI * f * static_cast<double>(i) / kRate);
    mono[i] += static_cast<float>(0.05 * v);
  }
  return mono;
}

const DecodedTrack& four_minute_track() {
  static const DecodedTrack track = [] {
    DecodedTrack t;
    t.path = (work_dir() / "four_minutes.wav").string();
    t.sample_rate = kRate;
    t.samples = testing::to_stereo(beat_track(124.0, 240.0));
    testing::write_wav(t.path, t.samples, 2, kRate);
    return t;
  }();
  return track;
}

// aubio's tempo: aubio-tools 0.4.9 prints one "<bpm> bpm" line; older versions print beat times,
// from which the tempo is 60 / the median interval between beats.
std::optional<double> aubio_bpm(const std::filesystem::path& wav) {
  const auto out = work_dir() / "aubio.txt";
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

// Distance to the true tempo, and to it allowing half- and double-tempo answers.
double strict_error(double got, double truth) {
  return std::fabs(got - truth);
}
double octave_error(double got, double truth) {
  return std::min({std::fabs(got - truth), std::fabs(2 * got - truth), std::fabs(got / 2 - truth)});
}

void BM_AnalyzeFourMinuteTrack(benchmark::State& state) {
  const DecodedTrack& t = four_minute_track();
  std::optional<TempoEstimate> tempo;
  for (auto _ : state) {
    auto a = analyze_audio(t);
    tempo = a.tempo;
    benchmark::DoNotOptimize(a);
  }
  state.counters["bpm"] = tempo ? tempo->bpm : 0.0;
}
BENCHMARK(BM_AnalyzeFourMinuteTrack)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);

void BM_AubioTempoFourMinuteTrack(benchmark::State& state) {
  if (!have_aubio()) {
    state.SkipWithError("aubio (aubio-tools) is not installed");
    return;
  }
  const DecodedTrack& t = four_minute_track();
  std::optional<double> bpm;
  for (auto _ : state) bpm = aubio_bpm(t.path);
  state.counters["bpm"] = bpm.value_or(0.0);
}
BENCHMARK(BM_AubioTempoFourMinuteTrack)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);

// BPM accuracy over click tracks (with a chord pad) at eight tempos: how many answers land within
// 1 BPM of the true tempo, and how many do when half- and double-tempo answers are accepted, and
// the mean absolute error of the strict answers.
void BM_BpmAccuracy(benchmark::State& state) {
  const bool aubio = have_aubio();
  const double tempos[] = {84.0, 97.0, 112.0, 124.0, 133.0, 150.0, 168.0, 176.0};
  struct Score {
    double err = 0.0;
    int strict = 0;
    int octave = 0;
    int answers = 0;
    void add(std::optional<double> got, double truth) {
      if (!got) return;
      ++answers;
      err += strict_error(*got, truth);
      strict += strict_error(*got, truth) <= 1.0;
      octave += octave_error(*got, truth) <= 1.0;
    }
  };
  Score ours, theirs;
  for (auto _ : state) {
    ours = theirs = Score{};
    for (double bpm : tempos) {
      const auto mono = beat_track(bpm, 30.0);
      const auto t = analyze_tempo(mono, kRate);
      ours.add(t ? std::optional<double>(t->bpm) : std::nullopt, bpm);
      if (!aubio) continue;
      const auto wav = work_dir() / ("clicks_" + std::to_string(static_cast<int>(bpm)) + ".wav");
      testing::write_wav(wav, mono, 1, kRate);
      theirs.add(aubio_bpm(wav), bpm);
    }
  }
  auto put = [&](const std::string& who, const Score& s) {
    state.counters[who + "_within_1bpm"] = s.strict;
    state.counters[who + "_within_1bpm_any_octave"] = s.octave;
    state.counters[who + "_mean_abs_err_bpm"] = s.answers ? s.err / s.answers : -1.0;
    state.counters[who + "_answers"] = s.answers;
  };
  put("ours", ours);
  if (aubio) put("aubio", theirs);
  state.counters["tracks"] = static_cast<double>(std::size(tempos));
}
BENCHMARK(BM_BpmAccuracy)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// BPM accuracy on music with sustained tones under varied drums (tempo_tracks.hpp: chord pads in
// several registers, bass lines, clicks, backbeats, four-on-the-floor, shuffles, broken beats and
// sixteenth grooves, 70..180 BPM at 44.1 and 48 kHz), ours beside `aubio tempo` on the same WAV
// files, ours read from the file as the analysis command reads it: answers within 1 BPM of the
// tempo the drums play, and how many of the tracks with no beat at all (held chords) were given a
// tempo ours would trust for sync (confidence 0.18 or more; aubio always answers and gives no
// confidence, so every answer of its counts). The label lists the tracks ours missed, with its
// answer.
std::string bpm_text(double bpm) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", bpm);
  return text;
}

void BM_BpmAccuracySustainedTones(benchmark::State& state) {
  const bool aubio = have_aubio();
  const auto tracks = testing::tempo_track_set();
  const auto beatless = testing::beatless_track_set();
  int ours = 0, theirs = 0, ours_confident = 0, theirs_answered = 0;
  std::string missed;
  // Ours on the file: decoded and analysed whole, as `dj_analyze_file` does.
  const auto ours_on = [&](const std::filesystem::path& wav) -> std::optional<TempoEstimate> {
    auto decoded = decode_audio_file(wav);
    if (!decoded) return std::nullopt;
    return analyze_audio(*decoded).tempo;
  };
  for (auto _ : state) {
    ours = theirs = ours_confident = theirs_answered = 0;
    missed.clear();
    int index = 0;
    for (const auto& track : tracks) {
      const auto wav = work_dir() / ("tones_" + std::to_string(index++) + ".wav");
      testing::write_wav(wav, testing::render_tempo_track(track), 1, track.rate);
      const auto t = ours_on(wav);
      if (t && std::fabs(t->bpm - track.bpm) <= 1.0) {
        ++ours;
      } else {
        missed += (missed.empty() ? "missed: " : "; ") + track.name + " as " +
                  (t ? bpm_text(t->bpm) : std::string("none"));
      }
      if (!aubio) continue;
      const auto got = aubio_bpm(wav);
      theirs += got && std::fabs(*got - track.bpm) <= 1.0;
    }
    for (const auto& track : beatless) {
      const auto wav = work_dir() / ("beatless_" + std::to_string(index++) + ".wav");
      testing::write_wav(wav, testing::render_tempo_track(track), 1, track.rate);
      const auto t = ours_on(wav);
      ours_confident += t && t->bpm_confidence >= 0.18f;
      if (!aubio) continue;
      theirs_answered += aubio_bpm(wav).has_value();
    }
  }
  state.counters["tracks"] = static_cast<double>(tracks.size());
  state.counters["ours_within_1bpm"] = ours;
  state.counters["beatless_tracks"] = static_cast<double>(beatless.size());
  state.counters["ours_beatless_confident"] = ours_confident;
  if (aubio) {
    state.counters["aubio_within_1bpm"] = theirs;
    state.counters["aubio_beatless_answered"] = theirs_answered;
  }
  state.SetLabel(missed);
}
BENCHMARK(BM_BpmAccuracySustainedTones)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// Tempo and key over generated songs, ours beside `aubio tempo` on the same WAV files (aubio
// names no key): tempo answers within 1 BPM of the tempo the song keeps, answers at its double or
// half (within 1 BPM once doubled or halved) and how many of ours came with a confidence above
// 0.5, keys named exactly and a fifth away (the dominant or the subdominant in the same mode), and
// how many songs with no beat got a confidence above 0.18 (every aubio answer counts). The label
// lists ours that missed, as "name: tempo (confidence) key".
struct SongCase {
  std::string name;
  double bpm = 0.0;  // 0 for a song with no beat
  std::string key;
  std::uint32_t rate = 44100;
  std::vector<float> mono;
};

std::string confidence_text(double c) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", c);
  return text;
}

bool octave_off(double got, double truth) {
  return std::fabs(got * 2.0 - truth) <= 1.0 || std::fabs(got * 0.5 - truth) <= 1.0;
}

void score_songs(benchmark::State& state, const std::vector<SongCase>& songs) {
  const bool aubio = have_aubio();
  int tracks = 0, beatless = 0;
  int ours = 0, ours_octave = 0, ours_octave_confident = 0, key_exact = 0, key_fifth = 0;
  int theirs = 0, theirs_octave = 0, ours_beatless = 0, theirs_beatless = 0;
  double worst_octave_confidence = 0.0;
  std::string missed;
  for (auto _ : state) {
    tracks = beatless = ours = ours_octave = ours_octave_confident = key_exact = key_fifth = 0;
    theirs = theirs_octave = ours_beatless = theirs_beatless = 0;
    worst_octave_confidence = 0.0;
    missed.clear();
    int index = 0;
    for (const SongCase& song : songs) {
      const auto wav = work_dir() / ("song_" + std::to_string(index++) + ".wav");
      testing::write_wav(wav, song.mono, 1, song.rate);
      auto decoded = decode_audio_file(wav);
      if (!decoded) {
        state.SkipWithError("a generated song did not decode");
        return;
      }
      const TrackAnalysis a = analyze_audio(*decoded);
      const std::optional<double> got = aubio ? aubio_bpm(wav) : std::nullopt;
      const double conf = a.tempo ? a.tempo->bpm_confidence : 0.0;
      if (song.bpm == 0.0) {
        ++beatless;
        ours_beatless += a.tempo && conf > 0.18;
        theirs_beatless += got.has_value();
        if (a.tempo && conf > 0.18) {
          missed += (missed.empty() ? "" : "; ") + song.name + ": " + bpm_text(a.tempo->bpm) +
                    " (" + confidence_text(conf) + ")";
        }
      } else {
        ++tracks;
        const bool hit = a.tempo && std::fabs(a.tempo->bpm - song.bpm) <= 1.0;
        ours += hit;
        if (a.tempo && !hit && octave_off(a.tempo->bpm, song.bpm)) {
          ++ours_octave;
          ours_octave_confident += conf > 0.5;
          worst_octave_confidence = std::max(worst_octave_confidence, conf);
        }
        if (got) {
          theirs += std::fabs(*got - song.bpm) <= 1.0;
          theirs_octave += std::fabs(*got - song.bpm) > 1.0 && octave_off(*got, song.bpm);
        }
        const std::string key = a.key ? a.key->key_camelot : "none";
        key_exact += key == song.key;
        const int number = std::stoi(song.key);
        const char mode = song.key.back();
        for (int step : {1, 11}) {
          key_fifth += key == std::to_string((number - 1 + step) % 12 + 1) + mode;
        }
        if (!hit || key != song.key) {
          missed += (missed.empty() ? "" : "; ") + song.name + ": " +
                    (a.tempo ? bpm_text(a.tempo->bpm) + " (" + confidence_text(conf) + ")"
                             : std::string("none")) +
                    " " + key + (key == song.key ? "" : " not " + song.key);
        }
      }
    }
  }
  state.counters["tracks"] = tracks;
  state.counters["ours_within_1bpm"] = ours;
  state.counters["ours_double_or_half"] = ours_octave;
  state.counters["ours_double_or_half_above_0.5"] = ours_octave_confident;
  state.counters["ours_double_or_half_top_confidence"] = worst_octave_confidence;
  state.counters["ours_key_exact"] = key_exact;
  state.counters["ours_key_a_fifth_off"] = key_fifth;
  state.counters["beatless"] = beatless;
  state.counters["ours_beatless_confident"] = ours_beatless;
  if (aubio) {
    state.counters["aubio_within_1bpm"] = theirs;
    state.counters["aubio_double_or_half"] = theirs_octave;
    state.counters["aubio_beatless_answered"] = theirs_beatless;
  }
  state.SetLabel(missed);
}

// The songs the analysis was tuned on (song_tracks.hpp): 27 with a beat, 60..200 BPM, and three
// without.
void BM_SongsTempoAndKey(benchmark::State& state) {
  std::vector<SongCase> songs;
  for (const auto& s : testing::song_track_set()) {
    songs.push_back(
        {s.name, s.bpm, camelot_code(s.tonic, s.minor), s.rate, testing::render_song(s)});
  }
  for (const auto& s : testing::beatless_song_set()) {
    songs.push_back({s.name, 0.0, camelot_code(s.tonic, s.minor), s.rate, testing::render_song(s)});
  }
  score_songs(state, songs);
}
BENCHMARK(BM_SongsTempoAndKey)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// Songs from a second, separate generator (holdout_songs.hpp) that the analysis was not tuned on.
void BM_HoldoutSongsTempoAndKey(benchmark::State& state) {
  std::vector<SongCase> songs;
  for (const auto& s : holdout::holdout_song_set()) {
    songs.push_back(
        {s.name, s.bpm, camelot_code(s.tonic, s.minor), s.rate, holdout::render_holdout_song(s)});
  }
  for (const auto& s : holdout::holdout_beatless_set()) {
    songs.push_back(
        {s.name, 0.0, camelot_code(s.tonic, s.minor), s.rate, holdout::render_holdout_song(s)});
  }
  score_songs(state, songs);
}
BENCHMARK(BM_HoldoutSongsTempoAndKey)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace
}  // namespace orv::dj

BENCHMARK_MAIN();
