// Break music between singers: play, skip and stop, the master fade that ends it when a turn
// starts, and resuming the set a turn cut short.
#include "app/dj/break_music.hpp"

#include <gtest/gtest.h>

#include "app/automix_fixture.hpp"
#include "app/dj/automix_host.hpp"
#include "app/player_channel.hpp"

namespace orv::testing {
namespace {

using namespace std::chrono_literals;

using nlohmann::ordered_json;

const std::string kEmpty = "Lullmix playlist is empty \xe2\x80\x94 add tracks on the Lullmix tab";

class BreakMusic : public AutomixFixture {
 protected:
  std::vector<std::string> playlist(int n, double secs = 30.0) {
    std::vector<std::string> paths;
    for (int i = 0; i < n; ++i)
      paths.push_back(click_file("Break - " + std::to_string(i), 120, secs));
    EXPECT_EQ(ok("dj_analyze_batch", ordered_json{{"filepaths", paths}}.dump()),
              static_cast<int>(n));
    set_break_playlist(paths);
    return paths;
  }
  bool deck_plays(int deck, const std::string& path) {
    const auto s = snapshot();
    return s.decks[deck].state == dj::DeckSnapshotState::Playing && s.decks[deck].track &&
           s.decks[deck].track->source_key == path;
  }
  bool both_paused() {
    const auto s = rendered();
    return s.decks[0].state != dj::DeckSnapshotState::Playing &&
           s.decks[1].state != dj::DeckSnapshotState::Playing;
  }
  // A fade of `secs` from a playing deck; waits until `total` fade threads have ended.
  void fade_and_wait(double secs, int total) {
    ASSERT_TRUE(app::lullmix_stop_with_fade(dj(), secs));
    ASSERT_TRUE(wait_until([&] { return finished_threads("dj-fade") >= total; }, 20s));
  }
};

TEST_F(BreakMusic, AnEmptyPlaylistOrNothingPlayingIsSaidSo) {
  EXPECT_EQ(error("lullmix_play"), kEmpty);
  EXPECT_EQ(error("lullmix_skip"), kEmpty);
  EXPECT_EQ(ok("lullmix_stop"), "No break music is playing");
  EXPECT_EQ(error("automix_resume"), "Nothing to resume \xe2\x80\x94 start a set first");
  // A deck the operator plays by hand is break music already.
  const auto paths = playlist(1);
  ok("dj_load_track", ordered_json{{"deck", 1}, {"filepath", paths[0]}}.dump());
  ok("dj_play", R"({"deck":1})");
  render();
  EXPECT_EQ(error("lullmix_play"), "Lullmix is already playing");
}

TEST_F(BreakMusic, ATurnFadesTheSetOutAndTheNextBreakResumesIt) {
  const auto paths = playlist(3);
  EXPECT_EQ(ok("lullmix_play"), "Lullmix automix started (3 tracks)");
  EXPECT_EQ(error("lullmix_play"), "Lullmix automix is already running");
  const auto planned = break_playlist();  // the start planned the set and wrote its order
  ASSERT_TRUE(play_until([&] { return deck_plays(0, planned[0]); }));
  ASSERT_EQ(ok("dj_set_master_gain", R"({"gain":0.8})"), nullptr);
  render();

  // The turn start: the set stops with its resume point and the master fades out.
  const int fades = finished_threads("dj-fade");
  auto host = app::make_break_music_host(dj_ref());
  EXPECT_TRUE(host->any_deck_playing());
  host->stop_for_turn(0.03);
  EXPECT_EQ(last_automix_state()["phase"], "idle");
  EXPECT_EQ(last_automix_state()["resumable"], true);
  ASSERT_TRUE(wait_until([&] { return finished_threads("dj-fade") > fades; }, 20s));
  EXPECT_TRUE(both_paused());
  EXPECT_FLOAT_EQ(rendered().master_gain, 0.8f) << "the gain is put back for the next break";
  EXPECT_FALSE(host->any_deck_playing());

  EXPECT_EQ(ok("lullmix_play"), "Lullmix automix resumed (3 tracks)");
  EXPECT_FALSE(dj().resume_queue.lock()->has_value());
  ASSERT_TRUE(play_until([&] { return deck_plays(0, planned[0]) || deck_plays(1, planned[0]); }))
      << "it goes on with the track that was playing";
  EXPECT_EQ(ok("lullmix_skip"), "Skipping to the next Lullmix track");
  EXPECT_EQ(ok("lullmix_stop"), "Break music stopped (fading out)");
  EXPECT_TRUE(both_paused()) << "without a crossfade setting the decks pause at once";
}

TEST_F(BreakMusic, SkipStartsAtTheTrackAfterTheOnePlaying) {
  const auto paths = playlist(2);
  // The last playlist track playing by hand: the set starts over at the first.
  ok("dj_load_track", ordered_json{{"deck", 1}, {"filepath", paths[1]}}.dump());
  ok("dj_play", R"({"deck":1})");
  render();
  EXPECT_EQ(ok("lullmix_skip"), "Started Lullmix automix at the next track");
  EXPECT_EQ(last_automix_state()["current_filepath"], break_playlist()[0]);
  EXPECT_EQ(break_playlist()[0], paths[0]);
}

TEST_F(BreakMusic, ANewerFadeOrTheOperatorsGainEndsAFade) {
  const auto paths = playlist(1, 60.0);
  ok("dj_load_track", ordered_json{{"deck", 0}, {"filepath", paths[0]}}.dump());
  ok("dj_play", R"({"deck":0})");
  ASSERT_EQ(ok("dj_set_master_gain", R"({"gain":0.8})"), nullptr);
  render();

  // A second fade during the first restores the operator's gain, not the lowered one.
  ASSERT_TRUE(app::lullmix_stop_with_fade(dj(), 3.0));
  ASSERT_TRUE(wait_until([&] { return rendered().master_gain < 0.75f; }, 20s));
  fade_and_wait(0.03, 2);  // the first ends at its next step, without pausing
  EXPECT_TRUE(both_paused());
  EXPECT_FLOAT_EQ(rendered().master_gain, 0.8f);

  // The operator's gain during a fade ends it: no pause, and the new gain stays.
  ok("dj_play", R"({"deck":0})");
  render();
  ASSERT_TRUE(app::lullmix_stop_with_fade(dj(), 3.0));
  ASSERT_EQ(ok("dj_set_master_gain", R"({"gain":0.5})"), nullptr);
  ASSERT_TRUE(wait_until([&] { return finished_threads("dj-fade") >= 3; }, 20s));
  const auto s = rendered();
  EXPECT_EQ(s.decks[0].state, dj::DeckSnapshotState::Playing);
  EXPECT_FLOAT_EQ(s.master_gain, 0.5f);
  EXPECT_FALSE(dj().master_fade_restore.lock()->has_value());

  // Without a fade time the decks pause at once and the gain is left alone.
  EXPECT_TRUE(app::lullmix_stop_with_fade(dj(), 0.0));
  EXPECT_TRUE(both_paused());
  EXPECT_FLOAT_EQ(rendered().master_gain, 0.5f);
  EXPECT_FALSE(app::lullmix_stop_with_fade(dj(), 1.0)) << "nothing plays";
}

TEST_F(BreakMusic, TheFadeStepsDownAlongARaisedCosine) {
  const auto paths = playlist(1);
  ok("dj_load_track", ordered_json{{"deck", 0}, {"filepath", paths[0]}}.dump());
  ok("dj_play", R"({"deck":0})");
  render();
  // The engine's queue shows each step: 30 gains down to 0, the pause, the gain put back.
  const std::size_t before = pending_commands();
  fade_and_wait(0.03, 1);
  EXPECT_EQ(pending_commands() - before, 32u);
  EXPECT_TRUE(both_paused());
  EXPECT_FLOAT_EQ(rendered().master_gain, 1.0f);
}

TEST_F(BreakMusic, ClosingStopsAndJoinsTheSetItsLoadsAndALongFade) {
  const auto paths = playlist(2);
  EXPECT_EQ(ok("lullmix_play"), "Lullmix automix started (2 tracks)");
  const auto planned = break_playlist();
  ASSERT_TRUE(play_until([&] { return deck_plays(0, planned[0]); }));
  ASSERT_TRUE(app::lullmix_stop_with_fade(dj(), 3600.0));  // two minutes a step

  app::shutdown_dj_host(dj());
  EXPECT_GE(started_threads("dj-automix-load"), 1);
  EXPECT_EQ(started_threads("dj-fade"), 1);
  for (const char* purpose :
       {"dj-state", "dj-analysis", "dj-automix", "dj-automix-load", "dj-fade"}) {
    EXPECT_EQ(finished_threads(purpose), started_threads(purpose)) << purpose;
  }
  EXPECT_FALSE(engine());
}

TEST_F(BreakMusic, ResumeGoesOnWithTheUnplayedTracks) {
  const auto paths = playlist(3);
  *dj().resume_queue.lock() = std::vector<std::string>{"x"};
  *dj().played_break_paths.lock() = {paths[0]};
  EXPECT_EQ(app::unplayed_break_paths(dj(), paths, std::nullopt),
            (std::vector<std::string>{paths[1], paths[2]}));
  EXPECT_EQ(app::unplayed_break_paths(dj(), paths, paths[0]), paths) << "the kept path stays";
  EXPECT_EQ(app::unplayed_break_paths(dj(), {paths[0]}, std::nullopt),
            std::vector<std::string>{paths[0]})
      << "all of them when nothing would remain";

  const auto outside = click_file("Outside - Track", 120, 10.0);
  const ordered_json plan = ok("automix_resume", ordered_json{{"startWith", outside}}.dump());
  ASSERT_EQ(plan["tracks"].size(), 3u);
  EXPECT_EQ(plan["tracks"][0]["filepath"], outside);
  EXPECT_EQ(plan["tracks"][1]["filepath"], paths[1]);
  EXPECT_FALSE(dj().resume_queue.lock()->has_value());
  EXPECT_EQ(ok("automix_stop"), nullptr);
  ASSERT_TRUE(dj().resume_queue.lock()->has_value());
  // A fresh start discards the resume point.
  EXPECT_EQ(ok("automix_start")["tracks"].size(), 3u);
  EXPECT_EQ(ok("automix_stop"), nullptr);
  *dj().resume_queue.lock() = std::nullopt;
  EXPECT_EQ(error("automix_resume"), "Nothing to resume \xe2\x80\x94 start a set first");
}

}  // namespace
}  // namespace orv::testing
