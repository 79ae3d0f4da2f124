// Beat sync and the crossfader autofade, through their commands on a real engine.
#include <gtest/gtest.h>

#include "app/dj/mixing_aids.hpp"
#include "app/dj_fixture.hpp"

namespace orv::testing {
namespace {

using namespace std::chrono_literals;

using nlohmann::ordered_json;

// The defaults describe a grid that sync accepts once an interval is given, so each case names
// only what it changes. Initialisers are positional: {0.5, 0.17f, true} is interval, confidence,
// manual.
struct Grid {
  std::optional<double> interval;
  std::optional<float> confidence = 0.9f;
  bool manual = false;
  double anchor = 0.0;
};

class DjMixingAids : public DjFixture {
 protected:
  // Posts the load and then the seek, in that order, because the position belongs to the new
  // track. Nothing takes effect until a block is rendered, so callers follow up with settle().
  void load(std::uint8_t deck, Grid grid, double position = 0.0) {
    const std::string path = "/music/sync" + std::to_string(deck) + ".wav";
    auto info = std::make_shared<dj::DeckTrackInfo>();
    info->source_key = path;
    info->beat_anchor_secs = grid.anchor;
    info->beat_interval_secs = grid.interval;
    info->bpm_confidence = grid.confidence;
    info->grid_manual = grid.manual;
    ASSERT_TRUE(app::dj_send_deck_command(
        dj(), deck,
        dj::cmd::Load{
            dj::testing::make_track(dj::testing::stereo_sine(220, 0.2, 48000, 4.0), 48000, path),
            info}));
    ASSERT_TRUE(app::dj_send_deck_command(dj(), deck, dj::cmd::Seek{position}));
  }
  void play_both() {
    ASSERT_TRUE(app::dj_send_deck_command(dj(), 0, dj::cmd::Play{}));
    ASSERT_TRUE(app::dj_send_deck_command(dj(), 1, dj::cmd::Play{}));
  }
  // Renders what was posted so that only the sync's own posts are pending.
  void settle() {
    render();
    ASSERT_EQ(pending_commands(), 0u);
  }
};

// The refusals come in a fixed order: a bad deck index, a deck without a track, the master's grid,
// this deck's grid, and last the tempo ratio.
TEST_F(DjMixingAids, SyncRefusesWithoutTwoReliableGrids) {
  start_engine();
  EXPECT_EQ(error("dj_sync", R"({"deck":2})"), "invalid deck index: 2 (must be 0 or 1)");
  load(0, {0.5});
  settle();
  EXPECT_EQ(error("dj_sync", R"({"deck":1})"), "Load both decks to sync");

  struct Case {
    Grid master, deck;
    const char* text;
  };
  // With both grids missing, the master is the one named. An interval of 0.0 counts as no grid,
  // and a missing confidence is as bad as a low one. The last pair would need a rate of 1.0 /
  // 0.4615, about 2.17.
  const Case cases[] = {
      {{std::nullopt}, {std::nullopt}, "Master deck has no reliable beatgrid"},
      {{0.5, 0.17f}, {0.5}, "Master deck has no reliable beatgrid"},
      {{0.5}, {0.0}, "This deck has no reliable beatgrid"},
      {{0.5}, {0.5, std::nullopt}, "This deck has no reliable beatgrid"},
      {{0.4615}, {1.0}, "Tempo difference too large to sync"},
  };
  for (const auto& c : cases) {
    load(0, c.master);
    load(1, c.deck);
    settle();
    EXPECT_EQ(error("dj_sync", R"({"deck":1})"), c.text);
    // A refused sync posts nothing, so the deck keeps its rate and position.
    EXPECT_EQ(pending_commands(), 0u) << c.text;
  }
}

TEST_F(DjMixingAids, SyncSetsTheMastersBeatLengthAsTheDecksRate) {
  start_engine();
  load(0, {0.5});
  load(1, {0.6, 0.17f, true});  // a hand-set grid is reliable whatever the confidence
  settle();
  const ordered_json r = ok("dj_sync", R"({"deck":1})");
  EXPECT_EQ(r.dump(), R"({"new_rate":1.2,"shift_secs":0.0})") << "neither deck plays: no move";
  // Only the rate is posted; the seek is left out when there is no beat to line up with.
  EXPECT_EQ(pending_commands(), 1u);
  EXPECT_FLOAT_EQ(rendered().decks[1].rate, 1.2f);

  // The master's own rate counts: 0.5 s beats at 1.1 are 0.4545 s beats.
  ASSERT_TRUE(app::dj_send_deck_command(dj(), 0, dj::cmd::SetRate{1.1f}));
  settle();
  // 0.6 / (0.5 / 1.1) = 1.32. The deck's own rate of 1.2 from the first sync does not enter, so
  // repeated syncs do not multiply up.
  EXPECT_FLOAT_EQ(ok("dj_sync", R"({"deck":1})")["new_rate"].get<float>(), 1.32f);
}

TEST_F(DjMixingAids, SyncWithBothPlayingMovesTheDeckTheShortWayToTheMastersBeat) {
  struct Case {
    double master_pos, deck_pos, shift;
  };
  // Phases 0.9 and 0.1: back by 0.2 beats. Phases 0.1 and 0.6: exactly half a beat back.
  const Case cases[] = {{0.45, 0.05, -0.1}, {0.05, 0.30, -0.25}, {0.10, 0.05, 0.05}};
  start_engine();
  for (const auto& c : cases) {
    load(0, {0.5}, c.master_pos);
    load(1, {0.5}, c.deck_pos);
    play_both();
    settle();  // both decks move on by the same block, so their phase difference stays
    const ordered_json r = ok("dj_sync", R"({"deck":1})");
    // In the third case the phases are 0.2 and 0.1, so the deck goes forward by 0.1 beats of 0.5
    // s, which is 0.05 s. The exact half beat of the second case is resolved backwards.
    EXPECT_NEAR(r["shift_secs"].get<double>(), c.shift, 1e-9) << r.dump();
    EXPECT_EQ(pending_commands(), 2u) << "SetRate, then SeekBy";
    render();
  }
}

TEST(AutofadeCurve, ThirtyRaisedCosineStepsEndingOnTheTarget) {
  EXPECT_FLOAT_EQ(app::autofade_value(0.2f, 1.0f, 15), 0.6f);
  // The first step covers (1 - cos(pi / 30)) / 2 = 0.00274 of the way, and step 15 covers exactly
  // half of it.
  EXPECT_NEAR(app::autofade_value(0.2f, 1.0f, 1), 0.2f + 0.8f * 0.00274f, 1e-5);
  // The last step is compared exactly: the fader must land on the target itself, without a
  // rounding remainder from the cosine.
  EXPECT_EQ(app::autofade_value(0.2f, 1.0f, 30), 1.0f);
  EXPECT_EQ(app::autofade_value(0.5f, 0.0f, 30), 0.0f);
}

TEST_F(DjMixingAids, AutofadeRunsItsThirtyStepsToTheOtherSide) {
  start_engine();
  EXPECT_EQ(ok("dj_set_crossfader", R"({"value":0.2})"), nullptr);
  render();
  // Read after the manual move, so that only the autofade's own start can account for the increase
  // checked below.
  const auto generation = dj().crossfader_fade_generation.load();
  // fadeSecs is the key that counts. If fade_secs were used, the 9 s would make steps of 300 ms
  // instead.
  EXPECT_EQ(ok("dj_autofade", R"({"fadeSecs":0.01,"fade_secs":9})"), nullptr);
  EXPECT_EQ(dj().crossfader_fade_generation.load(), generation + 1);
  ASSERT_TRUE(wait_until([&] { return finished_threads("dj-fade") == 1; }, 20s));
  EXPECT_EQ(pending_commands(), 30u) << "one post per step, 1 ms steps";
  // The posts are applied in order, so after one render the last step's value stands. The fade
  // began at 0.2, below the middle, and so runs to 1.0.
  EXPECT_EQ(rendered().crossfader, 1.0f);

  // Without a length the target is set at once and a running fade is left alone.
  EXPECT_EQ(ok("dj_autofade", R"({"fadeSecs":0})"), nullptr);
  EXPECT_EQ(dj().crossfader_fade_generation.load(), generation + 1);
  EXPECT_EQ(pending_commands(), 1u);
  EXPECT_EQ(rendered().crossfader, 0.0f) << "from 1.0 (not below 0.5) to deck 0's side";
}

TEST_F(DjMixingAids, AManualMoveEndsARunningAutofade) {
  start_engine();
  EXPECT_EQ(ok("dj_autofade", R"({"fadeSecs":3})"), nullptr);  // from 0.5: 0.1 s steps to 0.0
  // Waiting for two steps makes sure the fade is really running when the manual move arrives.
  ASSERT_TRUE(wait_until([&] { return pending_commands() >= 2; }, 20s));
  EXPECT_EQ(ok("dj_set_crossfader", R"({"value":0.3})"), nullptr);
  const std::size_t after_move = pending_commands();
  ASSERT_TRUE(wait_until([&] { return finished_threads("dj-fade") == 1; }, 20s));
  EXPECT_LE(pending_commands(), after_move + 1) << "at most one step was already under way";
  // A fade that ran to its end would leave 31 posts: its 30 steps and the manual move.
  EXPECT_LT(pending_commands(), 31u);
  // The manual value is certain to be the last one only if no late step was posted behind it.
  if (pending_commands() == after_move) {
    EXPECT_EQ(rendered().crossfader, 0.3f);
  }
}

TEST_F(DjMixingAids, ClosingTheHostEndsALongAutofadeAndWaitsForIt) {
  start_engine();
  EXPECT_EQ(ok("dj_autofade", R"({"fadeSecs":3600})"), nullptr);  // two minutes a step
  // The call has to wake the fade thread out of its two-minute wait and join it, since the counts
  // below are read without waiting.
  app::shutdown_dj_host(dj());
  EXPECT_EQ(finished_threads("dj-fade"), 1);
  EXPECT_EQ(finished_threads("dj-state"), started_threads("dj-state"));
}

TEST_F(DjMixingAids, AnAutofadeOutlivesAnEngineStopAndSkipsItsSteps) {
  start_engine();
  EXPECT_EQ(ok("dj_autofade", R"({"fadeSecs":0.3})"), nullptr);
  EXPECT_EQ(ok("dj_stop"), nullptr);
  ASSERT_TRUE(wait_until([&] { return finished_threads("dj-fade") == 1; }, 20s));
  // The steps go on at 10 ms each with no engine to post to. The thread still finishes, and no
  // step starts the engine again.
  EXPECT_FALSE(engine());
}

}  // namespace
}  // namespace orv::testing
