/*
 * Checks how automix puts tracks in order and plans the mix from each one into the next. The small
 * parts come first: the seeded generator, key and artist parsing, and the key, tempo and energy
 * terms. Then come whole orders, which are lists of indices into the playlist with one transition
 * per neighbouring pair, and last the transition itself, whose start comes from the outgoing
 * track's outro and whose cue comes from the incoming track's intro. No audio is read: tracks are
 * made by hand with loudness bins at 50 a second, so bin numbers divided by 50 are seconds.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "dj/automix/ordering.hpp"
#include "dj/automix/transitions.hpp"

namespace orv::dj {
namespace {

// A track of constant loudness. Giving a tempo also gives a usable beat grid anchored at 0, which
// allows a beat-locked transition; without one the track can only get a plain fade.
AutomixTrack track(std::string path, std::string artist, double secs, std::uint8_t level,
                   std::optional<float> bpm = std::nullopt,
                   std::optional<std::string> key = std::nullopt) {
  AutomixTrack t;
  t.filepath = std::move(path);
  t.artist = std::move(artist);
  t.duration_secs = secs;
  t.rms.assign(static_cast<std::size_t>(secs * 50), level);
  t.bpm = bpm;
  if (bpm) {
    t.beat_interval_secs = 60.0 / *bpm;
    t.beat_anchor_secs = 0.0;
    t.grid_usable = true;
  }
  t.key_camelot = std::move(key);
  return t;
}

// A varied playlist of twelve tracks.
std::vector<AutomixTrack> playlist() {
  std::vector<AutomixTrack> v;
  const char* artists[] = {"Alpha", "Beta",  "Gamma",       "Delta", "Alpha feat. Zeta",
                           "Eta",   "Theta", "Beta & Iota", "Kappa", "Lambda",
                           "Mu",    "Nu"};
  const char* keys[] = {"8A", "9A", "8B", "3A", "12B", "7A", "8A", "10B", "1A", "5B", "6A", "9B"};
  for (int i = 0; i < 12; ++i) {
    // Levels run from 40 to 227, within a byte, and tempos cycle through 118 to 126. Tracks 0 and
    // 4 share the artist key "alpha", 1 and 7 "beta", so the artist rule has something to keep
    // apart.
    v.push_back(track("/m/" + std::to_string(i) + ".mp3", artists[i], 180 + 7 * i,
                      static_cast<std::uint8_t>(40 + 17 * i), 118.0f + 2.0f * (i % 5), keys[i]));
  }
  return v;
}

TEST(SplitMix, FirstDrawIsTheSecondOutputFromTheSeedState) {
  SplitMix64 rng(0);
  // One output is passed over between seeding and the first draw; returning output 1 here would
  // shift the whole sequence.
  EXPECT_EQ(rng.next(), 0x6E789E6AA1B965F4ULL);  // output 2 of SplitMix64 started at state 0
}

TEST(Camelot, Parsing) {
  using R = std::optional<std::pair<int, char>>;
  struct Case {
    const char* text;
    R want;
  };
  // Outer blanks, lower case, a leading zero and a plus sign are accepted, but a blank before the
  // letter is not. "+8A" passes and "+12A" does not, which fits a number part of at most two
  // characters.
  for (const Case& c :
       {Case{"8A", R({8, 'A'})}, Case{" 12b\t", R({12, 'B'})}, Case{"08A", R({8, 'A'})},
        Case{"+8A", R({8, 'A'})}, Case{"0A", R()}, Case{"13B", R()}, Case{"8C", R()},
        Case{"A", R()}, Case{"10 A", R()}, Case{"", R()}, Case{"+12A", R()}}) {
    EXPECT_EQ(parse_camelot(c.text), c.want) << '"' << c.text << '"';
  }
}

TEST(ArtistKey, SeparatorsAndCase) {
  struct Case {
    const char* artist;
    std::optional<std::string> key;
  };
  // The key is what stands before the first separator, in lower case, with a no-break space turned
  // into a plain one. "feat." with nobody after it is kept as part of the name, and "+" does not
  // separate. A blank artist has no key at all, rather than an empty one that other blank artists
  // would match.
  for (const Case& c :
       {Case{"Alpha feat. Beta", "alpha"}, Case{"Alpha (feat. Beta)", "alpha"},
        Case{"Alpha & Beta", "alpha"}, Case{"Alpha vs Beta", "alpha"}, Case{"Alpha, Beta", "alpha"},
        Case{"X Alpha", "x alpha"}, Case{"Alpha feat.", "alpha feat."},
        Case{"Alpha + Beta", "alpha + beta"}, Case{"ALPHA", "alpha"}, Case{"Alpha × Beta", "alpha"},
        Case{"Ünlü\u00a0Band", "ünlü band"}, Case{"   ", std::nullopt}, Case{"", std::nullopt}}) {
    EXPECT_EQ(artist_key(c.artist), c.key) << c.artist;
  }
}

TEST(OrderingTerms, KeyAndTempoMatches) {
  auto with_key = [](std::optional<std::string> k) {
    AutomixTrack t;
    t.key_camelot = std::move(k);
    return t;
  };
  struct KeyCase {
    const char* a;
    std::optional<std::string> b;
    float want;
  };
  // The same key earns the full 0.3; one step round the wheel, which wraps from 12 to 1, or the
  // other letter at the same number earns 0.24; changing both earns nothing. A missing or
  // unreadable key earns 0.12, more than a clash.
  for (const KeyCase& c :
       {KeyCase{"8A", "8A", 0.3f}, KeyCase{"8A", "8B", 0.24f}, KeyCase{"8A", "9A", 0.24f},
        KeyCase{"8A", "7A", 0.24f}, KeyCase{"1A", "12A", 0.24f}, KeyCase{"8A", "9B", 0.0f},
        KeyCase{"8A", std::nullopt, 0.12f}, KeyCase{"8A", "junk", 0.12f}}) {
    EXPECT_FLOAT_EQ(key_match(with_key(c.a), with_key(c.b)), c.want) << c.a;
  }
  auto with_bpm = [](float bpm) {
    AutomixTrack t;
    t.bpm = bpm;
    return t;
  };
  EXPECT_FLOAT_EQ(tempo_match(with_bpm(120), with_bpm(120)), 0.5f);
  // A gap of 5% keeps about a fifth of the full 0.5, and 128 against 120, 6.7%, keeps none. Unlike
  // an unknown key, an unknown tempo earns nothing.
  EXPECT_NEAR(tempo_match(with_bpm(120), with_bpm(126)), 0.103, 0.001);
  EXPECT_EQ(tempo_match(with_bpm(120), with_bpm(128)), 0.0f);
  EXPECT_EQ(tempo_match(with_bpm(120), AutomixTrack{}), 0.0f);
}

TEST(OrderingTerms, EnergyArcAndTrackEnergy) {
  // The target climbs from 0.35 to 0.85 over the first third or so, holds until 0.7 of the way,
  // then falls by 0.2 per tenth to 0.25 at the end.
  const float want[] = {0.35f, 0.4929f, 0.6357f, 0.7786f, 0.85f, 0.85f,
                        0.85f, 0.85f,   0.65f,   0.45f,   0.25f};
  for (int p = 0; p <= 10; ++p) EXPECT_NEAR(energy_target(p / 10.0f), want[p], 1e-4) << p;
  EXPECT_EQ(track_energy(AutomixTrack{}), 0.5f);
  AutomixTrack t;
  t.rms = {255, 0, 0, 255};  // middle half: the two zeros
  EXPECT_EQ(track_energy(t), 0.0f);
  // The middle half of a single bin must still hold that bin: 51 / 255 = 0.2.
  t.rms = {51};
  EXPECT_FLOAT_EQ(track_energy(t), 0.2f);
}

TEST(Ordering, SmallListsAndBadStarts) {
  EXPECT_TRUE(order_break_tracks({}, std::nullopt, 1, true).order.empty());
  const std::vector<AutomixTrack> one = {track("/a", "A", 100, 90)};
  const auto o = order_break_tracks(one, std::nullopt, 1, true);
  EXPECT_EQ(o.order, std::vector<std::size_t>{0});
  EXPECT_TRUE(o.transitions.empty());
  const auto list = playlist();
  const auto bad_start = order_break_tracks(list, 99, 5, true);
  // A start outside the list counts as no start given, and the same seed then yields the same
  // order.
  EXPECT_EQ(bad_start.order, order_break_tracks(list, std::nullopt, 5, true).order);
  EXPECT_EQ(order_break_tracks(list, 7, 5, true).order.front(), 7u);
}

TEST(Ordering, DeterministicPermutationsThatDependOnTheSeed) {
  const auto list = playlist();
  std::set<std::vector<std::size_t>> distinct;
  for (std::uint64_t seed : {0ULL, 1ULL, 2ULL, 42ULL, 0xDEADBEEFULL, ~0ULL}) {
    for (bool allow : {true, false}) {
      const auto a = order_break_tracks(list, std::nullopt, seed, allow);
      const auto b = order_break_tracks(list, std::nullopt, seed, allow);
      EXPECT_EQ(a.order, b.order);
      EXPECT_EQ(a.transitions, b.transitions);
      auto sorted = a.order;
      std::sort(sorted.begin(), sorted.end());
      for (std::size_t i = 0; i < sorted.size(); ++i) ASSERT_EQ(sorted[i], i);
      EXPECT_EQ(a.transitions.size(), list.size() - 1);
      distinct.insert(a.order);

      // The first track is one of the three closest to energy 0.35.
      std::vector<std::size_t> by_closeness(list.size());
      for (std::size_t i = 0; i < list.size(); ++i) by_closeness[i] = i;
      // Stable, so that tracks equally close to 0.35 keep their playlist order and the first three
      // are well defined.
      std::stable_sort(by_closeness.begin(), by_closeness.end(), [&](auto x, auto y) {
        return std::fabs(track_energy(list[x]) - 0.35f) < std::fabs(track_energy(list[y]) - 0.35f);
      });
      // Checked only where tracks of one artist may be neighbours; with that forbidden, this test
      // makes no claim about the first track.
      if (allow) {
        EXPECT_NE(std::find(by_closeness.begin(), by_closeness.begin() + 3, a.order[0]),
                  by_closeness.begin() + 3);
      }
    }
  }
  // If the seed were ignored there could be at most two orders, one for each value of allow.
  EXPECT_GT(distinct.size(), 3u);
}

TEST(Ordering, SameArtistTracksAreKeptApartWhenThatIsNotAllowed) {
  const std::vector<AutomixTrack> three = {track("/x1", "Xan", 200, 90),
                                           track("/y", "Yor", 200, 90),
                                           track("/x2", "XAN feat. Q", 200, 90)};
  for (std::uint64_t seed = 0; seed < 20; ++seed) {
    const auto o = order_break_tracks(three, std::nullopt, seed, false);
    // Both X tracks have the key "xan", so the only order that parts them has Y in the middle,
    // whatever the seed.
    EXPECT_EQ(o.order[1], 1u) << seed;  // X, Y, X
    const auto from_y = order_break_tracks(three, 1, seed, false);
    EXPECT_EQ(from_y.order[0], 1u);  // starting with Y, the pair is necessarily adjacent
  }
  const std::vector<AutomixTrack> pair = {track("/x1", "Xan", 200, 90),
                                          track("/x2", "Xan", 200, 90)};
  // Two tracks of one artist cannot be parted; both must still be returned, not one dropped.
  EXPECT_EQ(order_break_tracks(pair, std::nullopt, 3, false).order.size(), 2u);
}

TEST(Transitions, OutroEstimate) {
  // The default outro is 30 s before the end for the longer tracks here, but for this one it is
  // half the length.
  EXPECT_EQ(outro_point(track("/a", "", 50, 100)), 25.0);  // under 60 s: never refined
  AutomixTrack plain = track("/a", "", 200, 0);
  EXPECT_EQ(outro_point(plain), 170.0);  // all-zero bins keep the default
  plain.rms.clear();
  EXPECT_EQ(outro_point(plain), 170.0);
  plain.bins_per_sec = 0;
  EXPECT_EQ(outro_point(plain), 170.0);

  AutomixTrack fading = track("/a", "", 240, 200);
  // Bin 10000 is 200 s. The estimate lands a second after the drop, so it is not simply the first
  // quieter bin.
  std::fill(fading.rms.begin() + 10000, fading.rms.end(), 100);
  EXPECT_DOUBLE_EQ(outro_point(fading), 201.0);

  // A dip at 180 s followed by a loud passage is passed over thanks to the tail maximum.
  AutomixTrack dip = track("/a", "", 240, 200);
  std::fill(dip.rms.begin() + 9000, dip.rms.begin() + 9300, 20);
  std::fill(dip.rms.begin() + 10000, dip.rms.end(), 100);
  EXPECT_DOUBLE_EQ(outro_point(dip), 201.0);
}

TEST(Transitions, StyleDependsOnTempoGapAndGrids) {
  const auto a = track("/a", "", 200, 100, 120.0f);
  // 127 is 5.8% above 120 and 128 is 6.7% above: the limit for locking beats lies between them.
  EXPECT_EQ(plan_transition(a, track("/b", "", 200, 100, 127.0f)).style,
            TransitionStyle::BeatLocked);
  EXPECT_EQ(plan_transition(a, track("/b", "", 200, 100, 128.0f)).style,
            TransitionStyle::PlainFade);
  auto loose = track("/b", "", 200, 100, 121.0f);
  // At 121 the tempo is close enough, so the unusable grid alone forces the fade, with its fixed 8
  // s and untouched tempo.
  loose.grid_usable = false;
  const auto t = plan_transition(a, loose);
  EXPECT_EQ(t.style, TransitionStyle::PlainFade);
  EXPECT_FALSE(t.duration_beats);
  EXPECT_EQ(t.duration_secs, 8.0);
  EXPECT_EQ(t.tempo_ratio, 1.0f);
  EXPECT_FALSE(t.eq_bass_swap);
}

TEST(Transitions, BeatLockedLengthAndBarSnap) {
  auto a = track("/a", "", 180, 100, 120.0f);
  a.rms.clear();  // default outro: 150 s
  a.beat_anchor_secs = 0.1;
  const auto b = track("/b", "", 200, 0, 120.0f);
  auto t = plan_transition(a, b);
  EXPECT_EQ(t.duration_beats, 32u);
  EXPECT_DOUBLE_EQ(t.duration_secs, 16.0);
  // At 120 BPM a bar lasts 2 s, so bar lines fall at 0.1, 2.1 and so on; the outro at 150 moves
  // back to the last one before it, 148.1.
  EXPECT_NEAR(t.start_at_secs, 148.1, 1e-9);
  EXPECT_TRUE(t.eq_bass_swap);
  EXPECT_FLOAT_EQ(t.tempo_ratio, 1.0f);
  EXPECT_EQ(t.incoming_start_secs, 0.0);  // silent incoming track: cued at its start

  auto short_a = track("/a", "", 100, 100, 120.0f);
  short_a.rms.clear();  // default outro 70 s: 98 >= 70 + 16
  EXPECT_EQ(plan_transition(short_a, b).duration_beats, 32u);
  short_a.rms.assign(5000, 0);
  // Loud for 4288 / 50 = 85.76 s, then silent: this moves the outro late enough that 32 beats no
  // longer fit.
  std::fill(short_a.rms.begin(), short_a.rms.begin() + 4288, 200);
  ASSERT_DOUBLE_EQ(outro_point(short_a), 85.0);
  t = plan_transition(short_a, b);  // 98 < 85 + 16: 16 beats, start 85 snapped to the bar at 84
  EXPECT_EQ(t.duration_beats, 16u);
  EXPECT_DOUBLE_EQ(t.start_at_secs, 84.0);
}

TEST(Transitions, PlainFadeStartsLeaveRoomBeforeTheEnd) {
  const auto b = track("/b", "", 100, 100);
  // 15 s less the 8 s fade and 2 s kept free at the end gives 5. For 6 s the same sum is -4, held
  // at 0.
  EXPECT_DOUBLE_EQ(plan_transition(track("/a", "", 15, 100), b).start_at_secs, 5.0);
  EXPECT_DOUBLE_EQ(plan_transition(track("/a", "", 6, 100), b).start_at_secs, 0.0);
}

TEST(Transitions, IncomingCueOnTheBarBeforeTheIntro) {
  auto b = track("/b", "", 60, 200, 120.0f);
  std::fill(b.rms.begin(), b.rms.begin() + 228, 0);
  ASSERT_DOUBLE_EQ(intro_point(b.rms, 50), 3.3);
  b.beat_anchor_secs = 0.2;
  const auto a = track("/a", "", 200, 100, 120.0f);
  // Bar lines fall at 0.2, 2.2 and 4.2; the last one not after the intro at 3.3 is 2.2.
  EXPECT_NEAR(plan_transition(a, b).incoming_start_secs, 2.2, 1e-9);
  // A plain fade cues right at the intro.
  b.grid_usable = false;
  EXPECT_DOUBLE_EQ(plan_transition(a, b).incoming_start_secs, 3.3);
  // A bar line before the start of the track becomes 0.
  b.grid_usable = true;
  std::fill(b.rms.begin(), b.rms.end(), 200);
  b.rms[0] = 0;
  b.rms[1] = 0;
  // With bars of 2 s, the line before 1.9 would be at -0.1.
  b.beat_anchor_secs = 1.9;
  EXPECT_EQ(plan_transition(a, b).incoming_start_secs, 0.0);
}

TEST(Transitions, OnePerConsecutivePair) {
  const auto list = playlist();
  EXPECT_TRUE(plan_transitions(list, {3}).transitions.empty());
  const auto all = plan_transitions(list, {2, 0, 1});
  ASSERT_EQ(all.transitions.size(), 2u);
  // The order holds indices into the list, so the first transition leads from track 2 to track 0,
  // not between neighbours in the list.
  EXPECT_EQ(all.transitions[0], plan_transition(list[2], list[0]));
  EXPECT_EQ(all.order, (std::vector<std::size_t>{2, 0, 1}));
}

}  // namespace
}  // namespace orv::dj
