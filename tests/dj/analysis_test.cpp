#include <gtest/gtest.h>

#include <cmath>

#include "dj/analysis/metrical_level.hpp"
#include "dj/analysis/track_analysis.hpp"
#include "dj_test_audio.hpp"
#include "pop_beats.hpp"
#include "song_tracks.hpp"
#include "tempo_tracks.hpp"

namespace orv::dj {
namespace {

using testing::click_track;
using testing::stereo_sine;

TEST(Waveform, BinsCoverTwentyMillisecondsEach) {
  struct Case {
    std::size_t frames;
    std::size_t bins;
  };
  for (const Case c : {Case{1, 1}, Case{44100, 50}, Case{44144, 51}, Case{882, 1}, Case{883, 2}}) {
    EXPECT_EQ(waveform_strip(std::vector<float>(2 * c.frames, 0.1f), 44100).peaks.size(), c.bins)
        << c.frames;
  }
  // The last of 51 bins covers the final 44 frames: only those are loud.
  std::vector<float> x(2 * 44144, 0.0f);
  for (std::size_t i = 44100; i < 44144; ++i) x[2 * i] = 0.5f;
  const auto s = waveform_strip(x, 44100);
  EXPECT_EQ(s.peaks[49], 0);
  EXPECT_EQ(s.peaks[50], 128);
  EXPECT_EQ(s.bins_per_sec, 50u);
  EXPECT_TRUE(waveform_strip({}, 44100).peaks.empty());
  EXPECT_TRUE(waveform_strip(x, 0).peaks.empty());
}

TEST(Waveform, PeakAndRmsBytes) {
  std::vector<float> square(2 * 4800);
  for (std::size_t i = 0; i < square.size(); ++i) square[i] = (i / 96) % 2 ? 1.0f : -1.0f;
  auto s = waveform_strip(square, 48000);
  EXPECT_EQ(s.peaks[3], 255);
  EXPECT_EQ(s.rms[3], 255);

  s = waveform_strip(stereo_sine(500, 0.5, 48000, 0.1), 48000);
  EXPECT_EQ(s.peaks[2], 128);  // round(127.5), halves away from zero
  EXPECT_EQ(s.rms[2], 90);     // round(0.35355 x 255)

  s = waveform_strip(std::vector<float>(2 * 960, 3.0f), 48000);
  EXPECT_EQ(s.peaks[0], 255);
  EXPECT_EQ(s.rms[0], 255);

  std::vector<float> odd(2 * 960, 0.25f);
  odd[10] = NAN;
  odd[20] = INFINITY;
  s = waveform_strip(odd, 48000);
  EXPECT_EQ(s.peaks[0], 0);  // an infinite peak counts as 0; NaN is ignored
  EXPECT_EQ(s.rms[0], 0);
}

TEST(Waveform, BlobRoundTripAndStrictReading) {
  WaveformStrip s;
  s.peaks = {1, 200, 255};
  s.rms = {0, 100, 90};
  const auto blob = to_blob(s);
  EXPECT_EQ(blob, (std::vector<std::uint8_t>{2, 3, 0, 0, 0, 1, 200, 255, 0, 100, 90}));
  EXPECT_EQ(waveform_from_blob(blob), s);

  const auto empty = waveform_from_blob(std::vector<std::uint8_t>{2, 0, 0, 0, 0});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->peaks.empty());
  EXPECT_EQ(empty->bins_per_sec, 50u);

  auto wrong = blob;
  wrong[0] = 1;
  EXPECT_FALSE(waveform_from_blob(wrong));
  auto longer = blob;
  longer.push_back(0);
  EXPECT_FALSE(waveform_from_blob(longer));
  EXPECT_FALSE(waveform_from_blob(std::span(blob).first(blob.size() - 1)));
  EXPECT_FALSE(waveform_from_blob(std::vector<std::uint8_t>{2, 0xff, 0xff, 0xff, 0xff}));
}

TEST(Tempo, FoldingAndMedian) {
  struct Case {
    double in, out;
  };
  for (const Case c :
       {Case{200, 100}, Case{60, 120}, Case{35, 70}, Case{360, 180}, Case{70, 70}, Case{180, 180},
        Case{0, 70}, Case{-5, 70}, Case{NAN, 70}, Case{INFINITY, 70}}) {
    EXPECT_EQ(fold_bpm(c.in), c.out) << c.in;
  }
  EXPECT_EQ(median_f64(std::vector<double>{3, 1, 2}), 2.0);
  EXPECT_EQ(median_f64(std::vector<double>{4, 1, 3, 2}), 2.5);
  EXPECT_EQ(median_f64(std::vector<double>{5}), 5.0);
}

// A best lag whose tempo folds to 160 keeps 160 and 80 (its half) as two candidates: the one
// whose beat harmonics correlate better wins, the later one (80) on a tie. At 16 onset frames a
// second, 160 BPM is a lag of 6 frames.
TEST(Tempo, CandidateOfTheBestLagAndItsHalf) {
  std::vector<double> ac(60, 0.0);
  const std::vector<double> lag_tempo = {160.0};
  ac[6] = ac[18] = 1.0;  // 160 scores 0.5 over 6, 12, 18, 24; 80 scores 0 over 12 .. 48
  EXPECT_EQ(choose_tempo_candidate(ac, 16.0, lag_tempo), 160.0);
  ac[12] = ac[24] = ac[36] = ac[48] = 1.0;  // both score 1
  EXPECT_EQ(choose_tempo_candidate(ac, 16.0, lag_tempo), 80.0);
  ac[6] = ac[18] = 0.0;  // 160 scores 0.5, 80 still 1
  EXPECT_EQ(choose_tempo_candidate(ac, 16.0, lag_tempo), 80.0);
}

TEST(Tempo, ConfidenceFromTheScoreOverTheMedian) {
  EXPECT_EQ(tempo_confidence(0.2, 0.2), 0.0f);
  EXPECT_EQ(tempo_confidence(0.1, 0.2), 0.0f);
  EXPECT_EQ(tempo_confidence(0.2 + 0.8 * 0.8, 0.2), 1.0f);
  EXPECT_EQ(tempo_confidence(0.95, 0.2), 1.0f);
  EXPECT_FLOAT_EQ(tempo_confidence(0.2 + 0.4 * 0.8, 0.2), 0.5f);
  EXPECT_EQ(tempo_confidence(NAN, 0.2), 0.0f);
}

// Generated click tracks at several tempos: the tempo, a confident grid and the beat position.
TEST(Tempo, ClickTracksAtSeveralTempos) {
  for (double bpm : {82.0, 96.0, 110.0, 120.0, 128.0, 140.0, 165.0, 174.0}) {
    for (std::uint32_t rate : {44100u, 48000u}) {
      const double first = 0.3;
      const auto clicks = click_track(bpm, rate, 30.0, first);
      const auto plain = analyze_tempo_plain(clicks, rate);
      ASSERT_TRUE(plain) << bpm;
      EXPECT_NEAR(plain->bpm, bpm, 0.5) << bpm << " @" << rate;
      EXPECT_GE(plain->beat_anchor_secs, 0.0);
      EXPECT_LT(plain->beat_anchor_secs, plain->beat_interval_secs);
      const auto t = analyze_tempo(clicks, rate);
      ASSERT_TRUE(t) << bpm;
      EXPECT_NEAR(t->bpm, bpm, 0.5) << bpm << " @" << rate;
      EXPECT_GE(t->bpm_confidence, 0.18f) << bpm;
      EXPECT_DOUBLE_EQ(t->beat_interval_secs, 60.0 / static_cast<double>(t->bpm));
      ASSERT_GE(t->beat_anchor_secs, 0.0);
      ASSERT_LT(t->beat_anchor_secs, t->beat_interval_secs);
      // The anchor sits on a click (modulo the beat), within a couple of onset frames.
      const double off = std::fmod(t->beat_anchor_secs - first + 100 * t->beat_interval_secs,
                                   t->beat_interval_secs);
      EXPECT_LT(std::min(off, t->beat_interval_secs - off), 0.025) << bpm << " @" << rate;
    }
  }
}

// At the ends of the range: a tempo refined a little beyond 180 stays 180 instead of folding to
// 90, and 70, whose lag reads just below 70, keeps its metrical level weighed.
TEST(Tempo, ClickTracksAtTheEndsOfTheRange) {
  for (double bpm : {70.0, 70.3, 179.5, 180.0}) {
    for (std::uint32_t rate : {44100u, 48000u}) {
      const auto t = analyze_tempo(click_track(bpm, rate, 30.0, 0.3), rate);
      ASSERT_TRUE(t) << bpm;
      EXPECT_NEAR(t->bpm, bpm, 0.5) << bpm << " @" << rate;
    }
  }
}

// A chord held under the beat must not set the tempo: its partials beat against each other at a
// few tens of hertz, which frame energies taken every 512 samples would fold into the tempo range
// (156.8 BPM at 44.1 kHz, 170.4 at 48 kHz, whatever the beat). With no beat at all there is no
// tempo to give.
TEST(Tempo, SustainedTonesUnderTheBeatAndWithoutOne) {
  using testing::Bass;
  using testing::Drums;
  using testing::TempoTrack;
  const std::vector<TempoTrack> beats = {
      {"clicks over a drone", 150, 48000, Drums::Clicks, Bass::Drone, {60, 64, 67}},
      {"backbeat over a walking bass", 142, 44100, Drums::Backbeat, Bass::Offbeat,
       testing::low_triad()},
      {"broken beat", 110, 44100, Drums::Broken, Bass::Offbeat, testing::low_triad(), -16.0},
      {"four on the floor", 124, 48000, Drums::FourOnTheFloor, Bass::Roots, {57, 60, 64}},
  };
  for (const TempoTrack& track : beats) {
    const auto t = analyze_tempo(testing::render_tempo_track(track), track.rate);
    ASSERT_TRUE(t) << track.name;
    EXPECT_NEAR(t->bpm, track.bpm, 1.0) << track.name;
    EXPECT_GE(t->bpm_confidence, 0.18f) << track.name;
    const double beat = 60.0 / track.bpm;
    const double off = std::fmod(t->beat_anchor_secs - track.first_beat + 100 * beat, beat);
    EXPECT_LT(std::min(off, beat - off), 0.025) << track.name;
  }
  // At 70 the kicks of four on the floor with open hats halfway between them make the same
  // pattern as 140 with a kick on every other beat: either reading is fair, a sure double is not.
  const std::vector<TempoTrack> ambiguous = {
      {"four on the floor", 70, 48000, Drums::FourOnTheFloor, Bass::Roots, {57, 60, 64}},
  };
  for (const TempoTrack& track : ambiguous) {
    const auto t = analyze_tempo(testing::render_tempo_track(track), track.rate);
    ASSERT_TRUE(t) << track.name;
    if (std::abs(t->bpm - 2.0 * track.bpm) <= 1.0)
      EXPECT_LT(t->bpm_confidence, 0.5f) << track.name;
    else
      EXPECT_NEAR(t->bpm, track.bpm, 1.0) << track.name;
  }
  for (const TempoTrack& track : testing::beatless_track_set()) {
    const auto t = analyze_tempo(testing::render_tempo_track(track), track.rate);
    EXPECT_FALSE(t) << track.name << ": " << t->bpm << " BPM, confidence " << t->bpm_confidence;
  }
}

// What falls between the beats of a grid, read stretch by stretch: pulses every 20 frames with
// pulses half as high halfway between, even when the tempo drifts away from the grid's period.
TEST(Tempo, OffsetShareReadsWhatFallsBetweenTheBeats) {
  auto pulses = [](double period, std::size_t n) {
    std::vector<double> x(n, 0.0);
    for (double t = 3.0; t + 2.0 < static_cast<double>(n); t += period) {
      const auto i = static_cast<std::size_t>(std::lround(t));
      const auto j = static_cast<std::size_t>(std::lround(t + period / 2.0));
      x[i] += 1.0, x[i - 1] += 0.5, x[i + 1] += 0.5;
      if (j + 1 < n) x[j] += 0.5, x[j - 1] += 0.25, x[j + 1] += 0.25;
    }
    return x;
  };
  const auto steady = pulses(20.0, 4000);
  EXPECT_NEAR(offset_share(steady, 20.0, 0.5), 0.5, 0.05);
  EXPECT_NEAR(offset_share(steady, 20.0, 0.25), 0.0, 0.05);
  // One percent slower than the grid: 40 periods of drift would move a single grid half a
  // period, the stretches of eight periods keep up with it.
  EXPECT_NEAR(offset_share(pulses(20.2, 4000), 20.0, 0.5), 0.5, 0.1);
  EXPECT_EQ(offset_share(std::vector<double>(400, 0.0), 20.0, 0.5), 0.0);
  EXPECT_EQ(offset_share(std::vector<double>(2, 1.0), 20.0, 0.5), 0.0);
}

// The standard pop and rock beat, kick on one and three and snare on two and four, straight or
// swung, with or without eighth-note hats, or with a pickup kick before the bar, over a bass and
// chords: the beat's tempo, never its half, from 70 to 180 BPM. The harmonic scores alone favour
// half the tempo wherever it is in range, since kicks and snares each repeat every two beats.
TEST(Tempo, PopAndRockBeatAtItsTempo) {
  using testing::PopFeel;
  struct Case {
    double bpm;
    PopFeel feel;
    bool hats;
    std::uint32_t rate;
  };
  for (const Case c :
       {Case{74, PopFeel::Straight, true, 44100}, Case{92, PopFeel::Swung, true, 48000},
        Case{108, PopFeel::Pickup, false, 44100}, Case{126, PopFeel::Straight, false, 48000},
        Case{144, PopFeel::Straight, true, 44100}, Case{152, PopFeel::Swung, true, 44100},
        Case{163, PopFeel::Pickup, false, 48000}, Case{171, PopFeel::Straight, false, 44100},
        Case{178, PopFeel::Swung, true, 48000}}) {
    testing::PopBeat beat;
    beat.bpm = c.bpm;
    beat.feel = c.feel;
    beat.hats = c.hats;
    beat.rate = c.rate;
    beat.seed = static_cast<unsigned>(c.bpm);
    const auto t = analyze_tempo(testing::render_pop_beat(beat), c.rate);
    ASSERT_TRUE(t) << c.bpm;
    EXPECT_NEAR(t->bpm, c.bpm, 1.0) << c.bpm << " feel " << static_cast<int>(c.feel) << " hats "
                                    << c.hats << ", confidence " << t->bpm_confidence;
    EXPECT_GE(t->bpm_confidence, 0.18f) << c.bpm;
  }
}

// Songs of other grooves whose tempo and its double both lie in 70..180: what lies halfway
// between the slower tempo's beats decides. A snare between two kicks makes the faster the beat;
// eighth-note hats between them (a half-time groove) do not; clicks at 64 BPM, below the range,
// are given at twice that. Held chords moving every few seconds have no beat to be sure of.
TEST(Tempo, TempoOrItsDoubleFromTheMusic) {
  using testing::Groove;
  using testing::Line;
  using testing::SongTrack;
  const std::vector<SongTrack> songs = {
      {"kick-snare 160", 160, 5, true, 2, Groove::Backbeat, Line::Roots, 44100, 10.0},
      {"kick-snare 179", 179, 3, false, 2, Groove::Backbeat, Line::Walking, 48000, 10.0},
      {"half-time 70", 70, 9, true, 2, Groove::HalfTime, Line::Roots, 48000, 12.0},
      {"clicks 64", 64, 7, true, 1, Groove::Clicks, Line::Walking, 44100, 12.0},
  };
  for (const SongTrack& song : songs) {
    const auto t = analyze_tempo(testing::render_song(song), song.rate);
    ASSERT_TRUE(t) << song.name;
    EXPECT_NEAR(t->bpm, fold_bpm(song.bpm), 1.0) << song.name;
    EXPECT_GE(t->bpm_confidence, 0.18f) << song.name;
  }
  SongTrack held{"held chords", 30, 2, false, 0, Groove::None, Line::Roots, 44100, 12.0};
  const auto t = analyze_tempo(testing::render_song(held), held.rate);
  EXPECT_TRUE(!t || t->bpm_confidence < 0.18f)
      << t->bpm << " with confidence " << t->bpm_confidence;
}

TEST(Tempo, NothingToMeasure) {
  for (auto* method : {&analyze_tempo, &analyze_tempo_plain}) {
    EXPECT_FALSE(method(std::vector<float>(1535, 0.1f), 44100));
    EXPECT_FALSE(method(click_track(120, 44100, 5.0), 0));
    EXPECT_FALSE(method(std::vector<float>(44100 * 10, 0.0f), 44100));  // silence
    EXPECT_FALSE(method(std::vector<float>(44100 * 10, 0.3f), 44100));  // perfectly steady
    // Twice the longest lag (87 frames at 44.1 kHz, 94 at 48 kHz) is the least that can hold a
    // tempo: 89,600 samples at 44.1 kHz, 97,280 at 48 kHz.
    struct Case {
      std::uint32_t rate;
      std::size_t least;
    };
    for (const Case c : {Case{44100, 89600}, Case{48000, 1024 + 187 * 512}}) {
      const auto clicks = click_track(120, c.rate, 3.0);
      EXPECT_FALSE(method(std::span(clicks).first(c.least - 1), c.rate)) << c.rate;
      EXPECT_TRUE(method(std::span(clicks).first(c.least), c.rate)) << c.rate;
    }
  }
}

TEST(Tempo, CandidateScoreIsTheMeanOverHarmonicsThatFit) {
  std::vector<double> ac(50, 0.0);
  ac[10] = 1.0;
  ac[20] = 0.5;
  ac[30] = 0.25;
  ac[40] = 0.0;
  // fr = 10 frames/s: 60 BPM is a lag of 10 frames.
  EXPECT_DOUBLE_EQ(score_tempo_candidate(ac, 10.0, 60.0), (1.0 + 0.5 + 0.25 + 0.0) / 4);
  EXPECT_DOUBLE_EQ(score_tempo_candidate(ac, 10.0, 40.0), (0.0 + 0.25 + 0.0) / 3);  // 15, 30, 45
  EXPECT_EQ(score_tempo_candidate(ac, 10.0, 12.0), 0.0);  // lag 50 does not fit at all
}

TEST(Key, BinRangesByRate) {
  struct Case {
    std::uint32_t rate, decimation;
    std::size_t k_min, k_max;
  };
  for (const Case c : {Case{44100, 4, 21, 653}, Case{22050, 2, 21, 653}, Case{48000, 4, 19, 600},
                       Case{96000, 9, 22, 675}, Case{16000, 1, 15, 450}, Case{8000, 1, 29, 901}}) {
    const auto b = key_bins(c.rate);
    EXPECT_EQ(b.decimation, c.decimation) << c.rate;
    EXPECT_EQ(b.k_min, c.k_min) << c.rate;
    EXPECT_EQ(b.k_max, c.k_max) << c.rate;
  }
}

TEST(Key, ProfilesOfSimpleChromas) {
  auto chroma = [](std::initializer_list<int> classes) {
    std::array<double, 12> c{};
    for (int pc : classes) c[static_cast<std::size_t>(pc)] = 1.0;
    return c;
  };
  auto c_major = key_from_chroma(chroma({0, 4, 7}));
  ASSERT_TRUE(c_major);
  EXPECT_EQ(c_major->key_camelot, "8B");
  EXPECT_NEAR(c_major->key_confidence, 4 * (0.8338 - 0.7602), 0.002);

  auto a_minor = key_from_chroma(chroma({9, 0, 4}));
  ASSERT_TRUE(a_minor);
  EXPECT_EQ(a_minor->key_camelot, "8A");
  EXPECT_EQ(a_minor->key_confidence, 1.0f);

  auto a_alone = key_from_chroma(chroma({9}));
  ASSERT_TRUE(a_alone);
  EXPECT_EQ(a_alone->key_camelot, "11B");
  EXPECT_NEAR(a_alone->key_confidence, 0.001, 0.001);

  std::array<double, 12> flat;
  flat.fill(1.0);
  EXPECT_FALSE(key_from_chroma(flat));
}

// A chord sequence of sines with a few harmonics (the first three, or with `hollow` the odd ones
// of a triangle wave up to the fifth), 2 seconds per chord.
std::vector<float> chords(const std::vector<std::vector<int>>& midi_chords, std::uint32_t rate,
                          bool hollow = false) {
  const std::size_t per = 2 * rate;
  std::vector<float> out(per * midi_chords.size());
  for (std::size_t c = 0; c < midi_chords.size(); ++c) {
    for (int note : midi_chords[c]) {
      const double f = 440.0 * std::pow(2.0, (note - 69) / 12.0);
      for (std::size_t i = 0; i < per; ++i) {
        double v = 0.0;
        for (int h = 1; h <= (hollow ? 5 : 3); h += hollow ? 2 : 1)
          v += std::sin(2.0 * M_PI * f * h * i / rate) / (h * h);
        out[c * per + i] += static_cast<float>(0.1 * v);
      }
    }
  }
  return out;
}

TEST(Key, ChordSequences) {
  struct Case {
    std::vector<std::vector<int>> progression;
    const char* key;
    bool hollow = false;
  };
  const std::vector<Case> cases = {
      {{{48, 60, 64, 67}, {53, 57, 60, 65}, {55, 59, 62, 67}, {48, 60, 64, 67}}, "8B"},  // C F G C
      // Ending on the subdominant is no change of key.
      {{{48, 60, 64, 67}, {55, 59, 62, 67}, {48, 60, 64, 67}, {53, 57, 60, 65}}, "8B"},  // C G C F
      {{{55, 59, 62, 67}, {50, 62, 66, 69}, {55, 59, 62, 67}, {48, 60, 64, 67}}, "9B"},  // G D G C
      {{{57, 60, 64, 69}, {50, 62, 65, 69}, {52, 59, 64, 68}, {57, 60, 64, 69}},
       "8A"},  // Am Dm E Am
      {{{55, 59, 62, 67}, {48, 60, 64, 67}, {50, 62, 66, 69}, {55, 59, 62, 67}}, "9B"},  // G C D G
      {{{50, 62, 65, 69}, {55, 58, 62, 67}, {57, 61, 64, 69}, {50, 62, 65, 69}},
       "7A"},  // Dm Gm A Dm
      // Chords voiced from the third octave just above the bass and without even harmonics (an
      // organ or a triangle pad), dwelling on the dominant.
      {{{40, 56, 59, 62},
        {45, 57, 60, 64},
        {40, 56, 59, 62},
        {40, 56, 59, 64},
        {45, 57, 60, 64},
        {45, 57, 60, 64}},
       "8A",
       true},  // E Am E E7 Am Am
      // Chords voiced wholly below B3 over a bass line an octave and more under them: the
      // chords' lower tones are theirs, not the bass line's.
      {{{41, 48, 53, 57}, {46, 50, 53, 58}, {36, 48, 52, 55}, {41, 48, 53, 57}}, "7B"},  // F Bb C F
      {{{38, 50, 53, 57}, {43, 50, 55, 58}, {45, 49, 52, 57}, {38, 50, 53, 57}},
       "7A"},  // Dm Gm A Dm
      {{{40, 52, 55, 59}, {45, 52, 57, 48}, {47, 51, 54, 59}, {40, 52, 55, 59}},
       "9A",
       true},  // Em Am B Em
  };
  for (const auto& c : cases) {
    for (std::uint32_t rate : {44100u, 48000u}) {
      const auto k = detect_key(chords(c.progression, rate, c.hollow), rate);
      ASSERT_TRUE(k) << c.key;
      EXPECT_EQ(k->key_camelot, c.key) << rate;
      EXPECT_GE(k->key_confidence, 0.0f);
      EXPECT_LE(k->key_confidence, 1.0f);
    }
  }
}

// The key read as the mix goes by, in pieces of any length, is the key of the whole mix.
TEST(Key, StreamedAsTheWholeMix) {
  for (std::uint32_t rate : {44100u, 48000u, 22050u}) {
    auto mono =
        chords({{57, 60, 64, 69}, {50, 62, 65, 69}, {52, 59, 64, 68}, {57, 60, 64, 69}}, rate);
    const auto clicks = click_track(97, rate, 8.0);
    for (std::size_t i = 0; i < mono.size(); ++i) mono[i] += clicks[i];
    const auto whole = detect_key_plain(mono, rate);
    ASSERT_TRUE(whole) << rate;
    EXPECT_EQ(whole->key_camelot, "8A");
    KeyStream stream(rate);
    for (std::size_t at = 0; at < mono.size(); at += 1234) {
      stream.feed(std::span(mono).subspan(at, std::min<std::size_t>(1234, mono.size() - at)));
    }
    const auto streamed = stream.finish();
    ASSERT_TRUE(streamed) << rate;
    EXPECT_EQ(streamed->key_camelot, whole->key_camelot);
    EXPECT_EQ(streamed->key_confidence, whole->key_confidence);
  }
}

TEST(Key, TooShortOrSilentHasNoKey) {
  for (auto* method : {&detect_key, &detect_key_plain}) {
    const auto c_major = chords({{60, 64, 67}, {60, 64, 67}}, 44100);  // 4 s: under the minimum
    EXPECT_FALSE(method(c_major, 44100));
    EXPECT_FALSE(method(std::vector<float>(44100 * 8, 0.0f), 44100));
    EXPECT_FALSE(method(c_major, 0));
    EXPECT_TRUE(method(chords({{60, 64, 67}, {60, 64, 67}, {60, 64, 67}}, 44100), 44100));
  }
}

TEST(TrackAnalysis, EdgeTracks) {
  DecodedTrack empty;
  empty.sample_rate = 44100;
  auto a = analyze_audio(empty);
  EXPECT_TRUE(a.waveform.peaks.empty());
  EXPECT_EQ(a.waveform.bins_per_sec, 50u);
  EXPECT_FALSE(a.tempo);
  EXPECT_FALSE(a.key);
  EXPECT_EQ(a.duration_secs, 0.0);

  DecodedTrack one;
  one.sample_rate = 44100;
  one.samples = {0.5f, -1.0f};
  a = analyze_audio(one);
  ASSERT_EQ(a.waveform.peaks.size(), 1u);
  EXPECT_EQ(a.waveform.peaks[0], 255);
  EXPECT_EQ(a.waveform.rms[0], 202);  // sqrt((0.25 + 1) / 2) x 255
  EXPECT_FALSE(a.tempo);
  EXPECT_DOUBLE_EQ(a.duration_secs, 1.0 / 44100);
}

TEST(TrackAnalysis, ATonalBeatTrackGetsEverything) {
  const std::uint32_t rate = 44100;
  auto mono = chords({{48, 60, 64, 67},
                      {53, 57, 60, 65},
                      {55, 59, 62, 67},
                      {48, 60, 64, 67},
                      {48, 60, 64, 67},
                      {53, 57, 60, 65},
                      {55, 59, 62, 67},
                      {48, 60, 64, 67}},
                     rate);
  const auto clicks = click_track(124, rate, 16.0);
  for (std::size_t i = 0; i < mono.size(); ++i) mono[i] += clicks[i];
  DecodedTrack t;
  t.sample_rate = rate;
  t.samples = testing::to_stereo(mono);
  const auto a = analyze_audio(t);
  ASSERT_TRUE(a.tempo);
  EXPECT_NEAR(a.tempo->bpm, 124.0, 0.5);
  ASSERT_TRUE(a.key);
  EXPECT_EQ(a.key->key_camelot, "8B");
  EXPECT_EQ(a.waveform.peaks.size(), 800u);
  EXPECT_DOUBLE_EQ(a.duration_secs, 16.0);
  // The track's analysis, read slice by slice, is the key and strip of the whole track at once.
  const auto whole_key = detect_key_plain(mono, rate);
  ASSERT_TRUE(whole_key);
  EXPECT_EQ(a.key->key_camelot, whole_key->key_camelot);
  EXPECT_EQ(a.key->key_confidence, whole_key->key_confidence);
  EXPECT_EQ(a.waveform, waveform_strip(t.samples, rate));
  EXPECT_EQ(a.tempo->bpm, analyze_tempo(mono, rate)->bpm);
}

}  // namespace
}  // namespace orv::dj
