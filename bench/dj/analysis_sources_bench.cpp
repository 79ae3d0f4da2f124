// Tempo and key over music of several sources, each reported apart, the program's analysis beside
// the method without its mends and `aubio tempo` (analysis_scoring.hpp):
// - the project's own generators (tempo_tracks.hpp and song_tracks.hpp, which earlier tuning
//   followed, and holdout_songs.hpp, their held-out set from the same hand);
// - the standard pop and rock beat (pop_beats.hpp), synthesised, and the same patterns written as
//   General MIDI and rendered through a soundfont;
// - grooves of MMA's library (Debian's mma) over chord loops, rendered through the soundfont;
// - composed General MIDI pieces shipped with Debian (openttd-openmsx, planetblupi-music-midi),
//   rendered through the soundfont, with the tempo the file keeps throughout and the key its key
//   signature names.
// The rendered sources need fluidsynth and fluid-soundfont-gm (and mma for the grooves); they are
// skipped without them. Renderings are kept in build/bench-cache/dj-analysis and reused.
//
// Held-out tracks, fixed before any answer was looked at: every third track of each generated set
// in its listed order (index % 3 == 2), every third groove of the MMA list (index % 3 == 2), and
// every third piece of each MIDI collection in name order (index % 3 == 1). Tuning looks at the
// development tracks only; the held-out figures are reported apart.
#include <benchmark/benchmark.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "analysis_scoring.hpp"
#include "holdout_songs.hpp"
#include "midi_music.hpp"
#include "pop_beats.hpp"
#include "song_tracks.hpp"
#include "tempo_tracks.hpp"

namespace orv::dj {
namespace {

using bench::ScoredTrack;
using bench::work_dir;

std::filesystem::path mono_wav(const std::string& name, const std::vector<float>& mono,
                               std::uint32_t rate) {
  const auto wav = work_dir() / (name + ".wav");
  if (!std::filesystem::exists(wav)) testing::write_wav(wav, mono, 1, rate);
  return wav;
}

std::string safe(std::string name) {
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

void BM_ProjectTempoTracks(benchmark::State& state) {
  std::vector<ScoredTrack> tracks;
  const auto set = testing::tempo_track_set();
  for (std::size_t i = 0; i < set.size(); ++i) {
    const auto& t = set[i];
    tracks.push_back({t.name,
                      mono_wav("tt_" + safe(t.name), testing::render_tempo_track(t), t.rate), t.bpm,
                      "", i % 3 == 2});
  }
  for (const auto& t : testing::beatless_track_set()) {
    tracks.push_back(
        {t.name, mono_wav("tt_" + safe(t.name), testing::render_tempo_track(t), t.rate), 0.0, ""});
  }
  bench::score_tracks(state, tracks);
}
BENCHMARK(BM_ProjectTempoTracks)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

void BM_ProjectSongs(benchmark::State& state) {
  std::vector<ScoredTrack> tracks;
  const auto set = testing::song_track_set();
  for (std::size_t i = 0; i < set.size(); ++i) {
    const auto& s = set[i];
    tracks.push_back({s.name, mono_wav("song_" + safe(s.name), testing::render_song(s), s.rate),
                      s.bpm, camelot_code(s.tonic, s.minor), i % 3 == 2});
  }
  for (const auto& s : testing::beatless_song_set()) {
    tracks.push_back({s.name, mono_wav("song_" + safe(s.name), testing::render_song(s), s.rate),
                      0.0, camelot_code(s.tonic, s.minor)});
  }
  bench::score_tracks(state, tracks);
}
BENCHMARK(BM_ProjectSongs)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// The project's second generator, kept whole as held-out music.
void BM_ProjectHoldoutSongs(benchmark::State& state) {
  std::vector<ScoredTrack> tracks;
  for (const auto& s : holdout::holdout_song_set()) {
    tracks.push_back({s.name,
                      mono_wav("hold_" + safe(s.name), holdout::render_holdout_song(s), s.rate),
                      s.bpm, camelot_code(s.tonic, s.minor), true});
  }
  for (const auto& s : holdout::holdout_beatless_set()) {
    tracks.push_back({s.name,
                      mono_wav("hold_" + safe(s.name), holdout::render_holdout_song(s), s.rate),
                      0.0, camelot_code(s.tonic, s.minor), true});
  }
  bench::score_tracks(state, tracks);
}
BENCHMARK(BM_ProjectHoldoutSongs)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

std::string fixed_name(const testing::PopBeat& b) {
  using testing::PopFeel;
  const char* feel = b.feel == PopFeel::Straight ? "straight"
                     : b.feel == PopFeel::Swung  ? "swung"
                                                 : "pickup";
  return std::string(feel) + (b.hats && b.feel != PopFeel::Pickup ? " hats " : " ") +
         bench::fixed(b.bpm, 1);
}

// The pop and rock beat at tempos across 70..180, straight, swung and with a pickup, with and
// without hats; `offset` (below 2.2, so that the fastest stays in range) shifts the tempos so
// that the synthesised and the rendered sets differ.
std::vector<testing::PopBeat> pop_set(double offset, unsigned seed) {
  using testing::PopFeel;
  std::vector<testing::PopBeat> set;
  const PopFeel feels[] = {PopFeel::Straight, PopFeel::Straight, PopFeel::Swung, PopFeel::Pickup};
  for (int i = 0; i < 24; ++i) {
    testing::PopBeat b;
    b.bpm = 72.0 + i * 4.6 + offset;
    b.feel = feels[i % 4];
    b.hats = b.feel == PopFeel::Swung || (i % 4 == 0) || (i % 8 == 1);
    b.tonic = (i * 5) % 12;
    b.seed = seed + static_cast<unsigned>(i);
    b.rate = i % 2 ? 48000 : 44100;
    b.name = fixed_name(b);
    set.push_back(b);
  }
  return set;
}

void BM_PopBeatsSynthesised(benchmark::State& state) {
  std::vector<ScoredTrack> tracks;
  const auto set = pop_set(0.0, 11);
  for (std::size_t i = 0; i < set.size(); ++i) {
    const auto& b = set[i];
    tracks.push_back({b.name, mono_wav("pop_" + safe(b.name), testing::render_pop_beat(b), b.rate),
                      b.bpm, camelot_code(b.tonic, false), i % 3 == 2});
  }
  bench::score_tracks(state, tracks);
}
BENCHMARK(BM_PopBeatsSynthesised)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

void BM_PopBeatsRendered(benchmark::State& state) {
  if (!midi::have_renderer()) {
    state.SkipWithError(
        "fluidsynth or fluid-soundfont-gm is not installed (scripts/install-deps --bench)");
    return;
  }
  std::vector<ScoredTrack> tracks;
  const auto set = pop_set(1.9, 61);
  for (std::size_t i = 0; i < set.size(); ++i) {
    const auto& b = set[i];
    std::vector<midi::Note> notes;
    for (const auto& h : testing::pop_hits(b)) {
      using S = testing::PopSound;
      const int channel = h.sound == S::Bass ? 1 : h.sound == S::Chord ? 0 : 9;
      notes.push_back({h.beat, h.len, channel, h.key, static_cast<int>(20 + 100 * h.gain)});
    }
    const std::string name = "popmidi_" + safe(b.name);
    const auto mid = midi::cache_dir() / (name + ".mid");
    midi::write_notes(mid, b.bpm, {{0, 4}, {1, 33}}, notes);  // electric piano, fingered bass
    const auto wav = midi::render(mid, name);
    if (!wav) {
      state.SkipWithError("fluidsynth failed");
      return;
    }
    tracks.push_back({b.name, *wav, b.bpm, camelot_code(b.tonic, false), i % 3 == 2});
  }
  bench::score_tracks(state, tracks);
}
BENCHMARK(BM_PopBeatsRendered)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// Grooves of MMA's standard library in four, at tempos spread over 70..180, over a four-chord
// loop (I vi IV V, or i iv v i in minor) in a key of their own, ending on the tonic.
void BM_MmaGrooves(benchmark::State& state) {
  if (!midi::have_renderer() || !midi::have_mma()) {
    state.SkipWithError(
        "mma, fluidsynth or fluid-soundfont-gm is not installed (scripts/install-deps --bench)");
    return;
  }
  const char* grooves[] = {
      "50sRock",    "60sRock",   "8Beat",        "BasicRock",    "SoftRock",      "FolkRock",
      "BubbleRock", "JazzRock",  "RockBallad",   "PopBallad",    "Ballad",        "R&B",
      "DSoul",      "BVFunk",    "Strut",        "Twist",        "Ska",           "Trance",
      "LFusion",    "Swing",     "EasySwing",    "CountrySwing", "ShuffleBoggie", "BoggieWoggie",
      "Blues",      "SlowBlues", "CountryBlues", "BossaNova",    "Samba",         "Salsa",
      "Mambo",      "ChaCha",    "Rhumba",       "Beguine",      "Merengue",      "Zydeco",
      "Jive",       "Foxtrot",   "BigBand",      "Dixie",        "RagTime",       "Charleston",
      "Folk",       "Spiritual", "HillCountry",  "BlueGrass",    "Afro-Cuban",
  };
  const char* names[12] = {"C", "Db", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"};
  std::vector<std::optional<ScoredTrack>> rendered(std::size(grooves));
  tbb::parallel_for(std::size_t{0}, std::size(grooves), [&](std::size_t i) {
    const double bpm = 72.0 + static_cast<double>((i * 41) % 107);
    const int tonic = static_cast<int>((i * 7) % 12);
    const bool minor = i % 4 == 3;
    auto chord = [&](int step, bool m) {
      return std::string(names[(tonic + step) % 12]) + (m ? "m" : "");
    };
    const std::vector<std::string> loop =
        minor ? std::vector<std::string>{chord(0, true), chord(5, true), chord(7, true),
                                         chord(0, true)}
              : std::vector<std::string>{chord(0, false), chord(9, true), chord(5, false),
                                         chord(7, false)};
    std::vector<std::string> chords;
    for (int bar = 0; bar < 23; ++bar) chords.push_back(loop[bar % 4]);
    chords.push_back(chord(0, minor));
    const std::string name = "mma_" + safe(grooves[i]);
    const auto wav = midi::render_groove(name, grooves[i], bpm, chords);
    if (!wav) return;  // a groove this mma does not have
    rendered[i] = ScoredTrack{std::string(grooves[i]) + " " + bench::fixed(bpm, 0), *wav, bpm,
                              camelot_code(tonic, minor), i % 3 == 2};
  });
  std::vector<ScoredTrack> tracks;
  for (auto& t : rendered) {
    if (t) tracks.push_back(std::move(*t));
  }
  bench::score_tracks(state, tracks);
}
BENCHMARK(BM_MmaGrooves)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// A General MIDI file to score: its tempo if it keeps one throughout, its first 150 seconds, and
// the key its key signature names where the source states keys that hold.
struct MidiJob {
  std::filesystem::path file;
  std::string prefix;  // of its rendering's name in the cache
  bool keys;
  bool holdout;
};

std::vector<ScoredTrack> render_midi_jobs(const std::vector<MidiJob>& jobs) {
  std::vector<std::optional<ScoredTrack>> rendered(jobs.size());
  tbb::parallel_for(std::size_t{0}, jobs.size(), [&](std::size_t i) {
    const MidiJob& job = jobs[i];
    const auto info = midi::read_info(job.file);
    if (!info) return;
    const auto bpm = midi::steady_bpm(*info);
    if (!bpm) return;
    const std::string name = job.prefix + safe(job.file.stem().string());
    const auto cut = midi::cache_dir() / (name + ".mid");
    if (!midi::write_excerpt(job.file, cut, *bpm, 150.0)) return;
    const auto wav = midi::render(cut, name);
    if (!wav) return;
    std::string key;
    if (job.keys && info->key_sharps) {
      const int major = ((*info->key_sharps * 7) % 12 + 12) % 12;
      key = info->key_minor ? camelot_code((major + 9) % 12, true) : camelot_code(major, false);
    }
    rendered[i] = ScoredTrack{job.file.stem().string() + " " + bench::fixed(*bpm, 1), *wav, *bpm,
                              key, job.holdout};
  });
  std::vector<ScoredTrack> tracks;
  for (auto& t : rendered) {
    if (t) tracks.push_back(std::move(*t));
  }
  return tracks;
}

// Composed pieces: every file of the two collections that keeps one tempo throughout. The key is
// its key signature's where the collection states one (planetblupi's files all state C major
// whatever they play, so theirs is not counted).
void BM_MidiPieces(benchmark::State& state) {
  if (!midi::have_renderer()) {
    state.SkipWithError(
        "fluidsynth or fluid-soundfont-gm is not installed (scripts/install-deps --bench)");
    return;
  }
  struct Collection {
    const char* dir;
    bool keys;
  };
  std::vector<MidiJob> jobs;
  for (const Collection c : {Collection{"/usr/share/games/openttd/baseset/openmsx", true},
                             Collection{"/usr/share/planetblupi/music", false}}) {
    if (!std::filesystem::is_directory(c.dir)) continue;
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(c.dir)) {
      if (e.path().extension() == ".mid") files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    for (std::size_t i = 0; i < files.size(); ++i)
      jobs.push_back({files[i], "piece_", c.keys, i % 3 == 1});
  }
  const auto tracks = render_midi_jobs(jobs);
  if (tracks.empty()) {
    state.SkipWithError("no MIDI pieces (openttd-openmsx, planetblupi-music-midi) installed");
    return;
  }
  bench::score_tracks(state, tracks);
}
BENCHMARK(BM_MidiPieces)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// The example songs that come with MMA (its documentation's arrangements: folk tunes, standards,
// demonstrations of its features), each compiled to MIDI by mma in its own folder and scored as
// the pieces are. Added after the analysis was tuned, and never tuned on: every one counts as
// held out.
void BM_MmaExampleSongs(benchmark::State& state) {
  constexpr const char* kExamples = "/usr/share/doc/mma/examples";
  if (!midi::have_renderer() || !midi::have_mma() || !std::filesystem::is_directory(kExamples)) {
    state.SkipWithError(
        "mma, its examples, fluidsynth or fluid-soundfont-gm is not installed "
        "(scripts/install-deps --bench)");
    return;
  }
  std::vector<std::filesystem::path> sources;
  for (const auto& e : std::filesystem::recursive_directory_iterator(kExamples)) {
    if (e.path().extension() == ".mma") sources.push_back(e.path());
  }
  std::sort(sources.begin(), sources.end());
  std::vector<MidiJob> jobs;
  for (const auto& src : sources) {
    const std::string stem =
        safe(src.parent_path().filename().string() + "_" + src.stem().string());
    const auto mid = midi::cache_dir() / ("mma_" + stem + ".mid");
    if (!std::filesystem::exists(mid)) {
      // In its own folder: an example may include files beside it.
      const std::string cmd = "cd '" + src.parent_path().string() + "' && mma '" +
                              src.filename().string() + "' -f '" + mid.string() +
                              "' > /dev/null 2>&1";
      if (std::system(cmd.c_str()) != 0 || !std::filesystem::exists(mid)) continue;
    }
    jobs.push_back({mid, "mmacut_", true, true});
  }
  const auto tracks = render_midi_jobs(jobs);
  if (tracks.empty()) {
    state.SkipWithError("no MMA example song compiled to a steady tempo");
    return;
  }
  bench::score_tracks(state, tracks);
}
BENCHMARK(BM_MmaExampleSongs)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace
}  // namespace orv::dj
