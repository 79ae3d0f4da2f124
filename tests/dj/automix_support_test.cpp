// The pure pieces around automix and the beat grid: the tap-grid fit, seeds, and the re-queue
// of a running set after a playlist change.
#include <gtest/gtest.h>

#include <cmath>

#include "dj/analysis/tap_grid.hpp"
#include "dj/automix/requeue.hpp"
#include "dj/automix/seed.hpp"

namespace orv::dj {
namespace {

// Each time is worked out from the first one instead of the one before, so rounding errors do not
// add up along the row.
std::vector<double> regular(double first, double gap, int n) {
  std::vector<double> t;
  for (int i = 0; i < n; ++i) t.push_back(first + gap * i);
  return t;
}

// Each row gives the taps, the interval found by analysis if there is one, and the interval
// expected from the fit, where none means that the taps are refused.
TEST(TapGrid, FitsMediansSnapsAndRefuses) {
  struct Case {
    const char* what;
    std::vector<double> taps;
    std::optional<double> detected;
    std::optional<double> interval;  // none: no grid
  };
  auto off_beat = regular(10.0, 0.5, 8);
  // The fifth tap moves from 12.0 to 12.2, which makes its gaps 0.7 and 0.3. Both are 40 % off the
  // median of 0.5 and are dropped; the five gaps left are regular.
  off_beat[4] += 0.2;  // both of its gaps are more than 30 % off the median
  // A detected interval pulls a close one onto itself, 0.51 to 0.5, and replaces its double. Half
  // of it is kept as half, and the tempo limits apply after that: 0.25 s is 240 BPM and refused,
  // 0.3 s is 200 BPM and accepted. At the slow end 1.2 s is 50 BPM, so 1.19 just passes.
  const Case cases[] = {
      {"three taps are not enough", regular(1.0, 0.5, 3), std::nullopt, std::nullopt},
      {"regular half seconds: 120 BPM", regular(1.1, 0.5, 5), std::nullopt, 0.5},
      {"an outlier and its neighbours left out", off_beat, std::nullopt, 0.5},
      {"close to the detected interval: snapped", regular(0.0, 0.51, 6), 0.5, 0.5},
      {"twice the detected interval: the detected one", regular(0.0, 1.0, 6), 0.5, 0.5},
      {"half the detected interval: snapped, then too fast", regular(0.0, 0.25, 8), 0.5,
       std::nullopt},
      {"half the detected interval within range", regular(0.0, 0.3, 8), 0.6, 0.3},
      {"below 50 BPM", regular(0.0, 1.5, 6), std::nullopt, std::nullopt},
      {"above 220 BPM", regular(0.0, 0.25, 8), std::nullopt, std::nullopt},
      {"just inside 50 BPM", regular(0.0, 1.19, 5), std::nullopt, 1.19},
      {"a tap not after the one before", {1.0, 1.5, 1.5, 2.0, 2.5}, std::nullopt, std::nullopt},
      {"a tap that is not a number", {1.0, 1.5, NAN, 2.5, 3.0}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto grid = fit_tap_grid(c.taps, c.detected);
    ASSERT_EQ(grid.has_value(), c.interval.has_value());
    if (!grid) continue;
    EXPECT_NEAR(grid->interval_secs, *c.interval, 1e-9);
    // The anchor is the first beat at or after 0, so it always lies within one interval.
    EXPECT_GE(grid->anchor_secs, 0.0);
    EXPECT_LT(grid->anchor_secs, grid->interval_secs);
  }
}

TEST(TapGrid, AnchorIsTheTapsCommonPhaseAndOnlyTheNewestSixteenCount) {
  // Taps at 1.1, 1.6, ... have phase 0.1 in a 0.5 s grid.
  auto grid = fit_tap_grid(regular(1.1, 0.5, 6), std::nullopt);
  ASSERT_TRUE(grid);
  EXPECT_NEAR(grid->anchor_secs, 0.1, 1e-9);
  // A phase just below the period and one just above 0 average around the wrap, not to the middle.
  grid = fit_tap_grid(std::vector<double>{0.98, 1.52, 1.98, 2.52, 2.98, 3.52}, 0.5);
  ASSERT_TRUE(grid);
  // The phases are about 0.48 and 0.02, whose plain mean of 0.25 would be half a beat wrong. The
  // distance is taken to the nearer end of the period, so an anchor of 0.49 counts as 0.01 away.
  EXPECT_NEAR(std::min(grid->anchor_secs, 0.5 - grid->anchor_secs), 0.0, 0.03);

  // Old taps at another tempo fall out of the window of 16.
  std::vector<double> taps = regular(0.0, 0.9, 4);
  // These 16 taps fill the window exactly, so the long gap from 2.7 to 10.0 lies outside it too.
  for (double t : regular(10.0, 0.6, 16)) taps.push_back(t);
  grid = fit_tap_grid(taps, std::nullopt);
  ASSERT_TRUE(grid);
  EXPECT_NEAR(grid->interval_secs, 0.6, 1e-9);
}

TEST(AutomixSeed, ParsesDrawsAndShows) {
  // Only a whole decimal number is a seed; spaces around it and a leading plus are allowed. The
  // largest 64-bit value is accepted, and one more is refused instead of wrapping to 0.
  const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
      {" 42 ", 42},
      {"+42", 42},
      {"18446744073709551615", 18446744073709551615ULL},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"-1", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"+", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_seed(text), want) << "'" << text << "'";
  EXPECT_EQ(seed_hex(255), "00000000000000ff");
  EXPECT_EQ(seed_hex(0), "0000000000000000");
  const auto now = std::chrono::system_clock::now();
  EXPECT_NE(draw_seed(now), draw_seed(now)) << "the counter separates draws at one instant";
}

// A track with a path and nothing else, which is enough to follow it through a re-queue.
AutomixTrack named(std::string path) {
  AutomixTrack t;
  t.filepath = std::move(path);
  return t;
}

std::vector<std::string> paths_of(const AutomixRunner& r) {
  std::vector<std::string> out;
  for (const auto& t : r.queue) out.push_back(t.filepath);
  return out;
}

// The queue up to the current track stays. Then come the playlist tracks after it, then the
// earlier ones not yet played. In the first row b is current: d and c follow it, x is added from
// before it, and a is left out as played.
TEST(AutomixRequeue, AfterThenWrapKeepsPlayedTracksOutAndTheIncomingTrackNext) {
  struct Case {
    const char* what;
    std::vector<std::string> queue;
    std::size_t index;
    AutomixPhase phase;
    std::vector<std::string> playlist;
    std::vector<std::string> want;
    AutomixPhase want_phase;
    // True when the next track changes, so that whatever was prepared for the old one must go.
    bool reset;
  };
  using P = AutomixPhase;
  const Case cases[] = {
      {"after the current track, then the unplayed ones before it",
       {"a", "b", "c"},
       1,
       P::Cued,
       {"x", "a", "b", "d", "c"},
       {"a", "b", "d", "c", "x"},
       P::LoadingNext,
       true},
      {"same next track: nothing is reset",
       {"a", "b", "c"},
       1,
       P::Cued,
       {"a", "b", "c", "d"},
       {"a", "b", "c", "d"},
       P::Cued,
       false},
      {"current track gone: the playlist without the played ones",
       {"a", "b", "c"},
       1,
       P::Cued,
       {"c", "a", "d"},
       {"a", "b", "c", "d"},
       P::Cued,
       false},
      {"a played track after the current one comes again",
       {"a", "b", "c"},
       1,
       P::LoadingNext,
       {"b", "a"},
       {"a", "b", "a"},
       P::LoadingNext,
       true},
      {"the incoming track of a running transition stays next",
       {"a", "b", "c"},
       0,
       P::Transitioning,
       {"a", "c"},
       {"a", "b", "c"},
       P::Transitioning,
       false},
      {"nothing left after the current track",
       {"a", "b", "c"},
       0,
       P::Cued,
       {"a"},
       {"a"},
       P::EndOfSet,
       true},
      {"tracks added to a set that had none next",
       {"a"},
       0,
       P::EndOfSet,
       {"a", "n"},
       {"a", "n"},
       P::LoadingNext,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AutomixRunner r;
    for (const auto& p : c.queue) r.queue.push_back(named(p));
    r.index = c.index;
    r.phase = c.phase;
    // Transition, pending load and ended flag are all set beforehand, so both clearing them and
    // leaving them alone can be seen.
    r.transition = AutomixTransition{};
    r.pending_load = "something";
    r.ended = true;
    std::vector<AutomixTrack> candidates;
    for (const auto& p : c.playlist) candidates.push_back(named(p));
    requeue_automix_set(r, candidates);
    EXPECT_EQ(paths_of(r), c.want);
    EXPECT_EQ(r.phase, c.want_phase);
    EXPECT_EQ(!r.transition.has_value(), c.reset);
    EXPECT_EQ(!r.pending_load.has_value(), c.reset);
    // A new next track also reopens a set that had ended; with the same next track the flag stays
    // as it was.
    EXPECT_EQ(r.ended, !c.reset);
    EXPECT_TRUE(r.publish_pending);
  }
}

}  // namespace
}  // namespace orv::dj
