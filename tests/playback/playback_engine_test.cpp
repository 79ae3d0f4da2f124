// The karaoke playback thread's work, on a manual null device: commands and their limits, the
// key/tempo rebuild, the 30-second rule, the natural end, failed plays and device switches.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "playback/playback_publisher.hpp"
#include "playback/playback_rig.hpp"
#include "support/wait.hpp"

namespace orv::playback {
namespace {

using rig::EngineRig;
using rig::info_for;
using rig::songs;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;
using orv::testing::wait_until;

// gtest allows one stderr capture at a time, so calls must not nest: a test that needs two
// captures makes them one after the other.
std::string captured_stderr_of(const std::function<void()>& work) {
  ::testing::internal::CaptureStderr();
  work();
  return ::testing::internal::GetCapturedStderr();
}

// Serves the channel in ticks' worth of time until nothing waits.
bool serve_everything(EngineRig& r) {
  // Returns false if commands still wait after 10 s. Serving happens on the calling thread, so
  // once the size reads zero the tests look at the results without further waiting. The 0 ms poll
  // adds no sleep, because each round already spends its time in serve_until.
  return wait_until(
      [&] {
        r.engine->serve_until(std::chrono::steady_clock::now() + 20ms);
        return r.audio->commands->size() == 0;
      },
      10s, 0ms);
}

TEST(PlaybackEngine, LimitsEveryValueToThePlayersRanges) {
  EngineRig r;
  r.apply(player::Play{r.request(songs().short_song)});
  struct Case {
    PlayerCommand command;
    // The values expected after the command. A row lists the untouched ones too, so a command that
    // disturbs another setting fails here.
    float pitch, tempo, volume, vocals, vocals2;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // The rows run in order on one engine, so each starts from what the rows before left: the volume
  // of 0 from the -0.5 row stays 0 to the end, and the vocals stay at 1 after SetVocalsVolume{2}.
  // Finite values go to the nearest limit (9.5 to 6, 0.1 to 0.5), while an infinite one falls back
  // to neutral, which is 0 for the key and 1 for the tempo.
  const Case cases[] = {
      {player::SetPitch{9.5f}, 6, 1, 1, 0, 0},
      {player::SetPitch{-7}, -6, 1, 1, 0, 0},
      {player::SetPitch{inf}, 0, 1, 1, 0, 0},
      {player::SetTempo{3}, 0, 2, 1, 0, 0},
      {player::SetTempo{0.1f}, 0, 0.5f, 1, 0, 0},
      {player::SetTempo{-inf}, 0, 1, 1, 0, 0},
      {player::SetVolume{1.7f}, 0, 1, 1, 0, 0},
      {player::SetVolume{-0.5f}, 0, 1, 0, 0, 0},
      {player::SetVocalsVolume{2}, 0, 1, 0, 1, 0},
      {player::SetVocals2Volume{0.3f}, 0, 1, 0, 1, 0.3f},
      {player::SetVocals2Volume{-1}, 0, 1, 0, 1, 0},
  };
  for (const Case& c : cases) {
    r.apply(c.command);
    EXPECT_FLOAT_EQ(*r.audio->player.pitch->lock(), c.pitch);
    // The key and the volume are held twice, in the shared state and in the engine's own player,
    // and the two must agree after each command.
    EXPECT_FLOAT_EQ(r.engine->player().pitch, c.pitch);
    EXPECT_FLOAT_EQ(*r.audio->player.tempo->lock(), c.tempo);
    EXPECT_FLOAT_EQ(*r.audio->volume->lock(), c.volume);
    EXPECT_FLOAT_EQ(r.engine->player().volume, c.volume);
    EXPECT_FLOAT_EQ(*r.audio->vocals_volume.lock(), c.vocals);
    EXPECT_FLOAT_EQ(*r.audio->vocals2_volume.lock(), c.vocals2);
  }
  // A Play takes its own key and tempo, limited the same way; not-a-number means neutral.
  PlayRequest odd = r.request(songs().short_song);
  odd.pitch = std::nanf("");
  odd.tempo = 7.0f;
  r.apply(player::Play{odd});
  EXPECT_FLOAT_EQ(*r.audio->player.pitch->lock(), 0.0f);
  EXPECT_FLOAT_EQ(*r.audio->player.tempo->lock(), 2.0f);
}

TEST(PlaybackEngine, CommandsFromTheChannelApplyInArrivalOrder) {
  EngineRig r;
  // The last value is neither the largest nor the smallest, so a mix-up in the order, or a rule
  // that keeps an extreme, would not end at 0.4.
  for (float v : {0.2f, 0.9f, 0.4f})
    ASSERT_TRUE(send_player_command(*r.audio, player::SetVolume{v}));
  ASSERT_TRUE(send_player_command(*r.audio, player::SetAutoAdvance{true}));
  ASSERT_TRUE(send_player_command(*r.audio, player::SetAutoAdvance{false}));
  ASSERT_TRUE(serve_everything(r));
  EXPECT_FLOAT_EQ(*r.audio->volume->lock(), 0.4f);
  EXPECT_FALSE(r.audio->auto_advance.load());
}

TEST(PlaybackEngine, AStopRequestLeavesWhatWaitsUnapplied) {
  EngineRig r;
  r.apply(player::Play{r.request(songs().long_song)});
  for (PlayerCommand c : {PlayerCommand{player::Seek{20.0}}, PlayerCommand{player::Pause{}},
                          PlayerCommand{player::SetVolume{0.2f}}})
    ASSERT_TRUE(send_player_command(*r.audio, std::move(c)));
  std::stop_source shutting_down;
  // The stop is requested before serving starts, so serve_until has to look at the token before it
  // takes its first command. The 10 s deadline plays no part.
  shutting_down.request_stop();
  r.engine->serve_until(std::chrono::steady_clock::now() + 10s, shutting_down.get_token());
  EXPECT_EQ(r.audio->commands->size(), 3u);
  EXPECT_EQ(r.state(), PlaybackState::Playing);
  EXPECT_FLOAT_EQ(*r.audio->volume->lock(), 1.0f);
  // Without a token the same three commands are applied after all. The seek leaves the track
  // playing and the pause comes after it, hence Paused.
  ASSERT_TRUE(serve_everything(r));
  EXPECT_EQ(r.state(), PlaybackState::Paused);
  EXPECT_FLOAT_EQ(*r.audio->volume->lock(), 0.2f);
}

// Time here is counted in played audio. The changes fall at 0.5, 0.6 and 0.7 s, so the rebuild is
// due at 1.05 s. The checks stand at 0.8 s and 1.0 s (none yet) and at 1.1 s (one), and the last
// at 2.1 s shows that no second one follows.
TEST(PlaybackEngine, KeyChangesWhilePlayingFoldIntoOneRebuild) {
  EngineRig r;
  r.apply(player::Play{r.request(songs().long_song)});
  r.play_for(0.5);
  // Three changes 100 ms apart: one rebuild, 350 ms after the last.
  for (float p : {1.0f, 2.0f, 3.0f}) {
    r.apply(player::SetPitch{p});
    r.play_for(0.1);
  }
  EXPECT_EQ(r.engine->rebuilds(), 0u);
  r.play_for(0.2);
  EXPECT_EQ(r.engine->rebuilds(), 0u);
  r.play_for(0.1);
  EXPECT_EQ(r.engine->rebuilds(), 1u);
  r.play_for(1.0);
  EXPECT_EQ(r.engine->rebuilds(), 1u);
  // The changes touched the key alone, so the rebuilt track still has the neutral tempo. This is
  // the value that the paused tempo change below must leave alone until the seek.
  EXPECT_FLOAT_EQ(r.engine->player().build_tempo, 1.0f);
  EXPECT_NEAR(r.position(), 2.1, 0.1);  // the rebuild kept the position

  // While paused a change waits for the next load or seek.
  r.apply(player::Pause{});
  r.apply(player::SetTempo{1.5f});
  r.play_for(1.0);
  EXPECT_EQ(r.engine->rebuilds(), 1u);
  // The seek has to load the track again at its new place, so it picks up the waiting tempo of 1.5
  // on the way. It also sets a paused track playing.
  r.apply(player::Seek{5.0});
  EXPECT_FLOAT_EQ(r.engine->player().build_tempo, 1.5f);
  EXPECT_EQ(r.state(), PlaybackState::Playing);
}

TEST(PlaybackEngine, PauseAndResumeReportWhatTheyIgnore) {
  EngineRig r;
  EXPECT_THAT(captured_stderr_of([&] { r.apply(player::Pause{}); }),
              HasSubstr("Pause ignored: Playback error: Cannot pause: nothing is playing\n"));
  r.apply(player::Play{r.request(songs().short_song)});
  r.apply(player::Pause{});
  // A second Pause must not work as a toggle: the track stays paused.
  r.apply(player::Pause{});
  EXPECT_EQ(r.state(), PlaybackState::Paused);
  // A paused track never ends by itself.
  r.play_for(3.0);
  EXPECT_EQ(r.state(), PlaybackState::Paused);
  EXPECT_TRUE(r.log->entries().empty());
  // Seeking a paused track plays it from there.
  r.apply(player::Seek{1.0});
  EXPECT_EQ(r.state(), PlaybackState::Playing);
  r.play_for(0.2);
  EXPECT_NEAR(r.position(), 1.2, 0.1);

  // After a Stop there is neither a paused track nor a current file, so Resume and Seek are both
  // refused. The refusals go to stderr and leave the state at Stopped.
  r.apply(player::Stop{});
  EXPECT_THAT(captured_stderr_of([&] { r.apply(player::Resume{}); }),
              HasSubstr("Resume ignored: Playback error: Cannot resume: nothing is paused\n"));
  EXPECT_THAT(captured_stderr_of([&] { r.apply(player::Seek{1.0}); }),
              HasSubstr("Seek error: Playback error: No current file to seek\n"));
  EXPECT_EQ(r.state(), PlaybackState::Stopped);
  EXPECT_TRUE(r.audio->is_finished.load());
}

TEST(PlaybackEngine, MeterEventsFollowPlayingAndOneZeroAfterTheStop) {
  EngineRig r;
  // The closing zero belongs to a stop after playing. An engine that has played nothing sends no
  // meter events.
  r.play_for(0.2);
  EXPECT_TRUE(r.events.named("meter-levels").empty());
  r.apply(player::Play{r.request(songs().long_song)});
  r.play_for(0.5);
  const auto playing = r.events.named("meter-levels");
  // Ten events in 0.5 s is one for each 50 ms of playing.
  ASSERT_EQ(playing.size(), 10u);
  EXPECT_GT(playing.back().payload["level_rms"].get<double>(), 0.1);
  EXPECT_EQ(playing.back().payload["level_bands"].size(), 11u);
  // Empties the recorder, so that the count below covers just what comes after the Stop.
  r.events.recorded.take();
  r.apply(player::Stop{});
  r.play_for(0.5);
  const auto after = r.events.named("meter-levels");
  // Half a second would hold ten events at the playing rate. One is expected: the zero that lets a
  // meter fall back, then silence.
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].payload.dump(),
            R"({"level_bands":[0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0],"level_peak":0.0,)"
            R"("level_rms":0.0})");
}

TEST(PlaybackEngine, ATurnCountsAfterThirtySecondsOnce) {
  EngineRig r;
  r.apply(player::Play{r.request(songs().long_song, info_for("Long"))});
  // 29.0 s stays under the limit, and 1.2 s more makes 30.2 s and crosses it. The next 5 s end at
  // 35.2 s, still inside the 40-second song, so the single record comes from the 30-second rule
  // and not from the song's end.
  r.play_for(29.0);
  EXPECT_TRUE(r.log->entries().empty());
  EXPECT_NEAR(static_cast<double>(r.elapsed_ms.load()) / 1000.0, 29.0, 0.2);
  r.play_for(1.2);
  EXPECT_THAT(r.log->entries(), ElementsAre("record Long"));
  r.play_for(5.0);
  EXPECT_THAT(r.log->entries(), ElementsAre("record Long"));

  // Stopped at 25 s: never counted, not even by the next track's end.
  r.apply(player::Play{r.request(songs().long_song, info_for("Stopped"))});
  r.play_for(25.0);
  r.apply(player::Stop{});
  // 25 s played and 10 s stopped make 35 s. A counter that ran on after the Stop would pass 30 s
  // here and record the song.
  r.play_for(10.0);
  EXPECT_THAT(r.log->entries(), ElementsAre("record Long"));
}

TEST(PlaybackEngine, ANaturalEndCompletesTheTurnThenCountsThenTells) {
  EngineRig r;
  // Left over as if from a preview. An ordinary Play has to clear it, or this song's end would
  // leave the turn uncompleted.
  r.audio->skip_rotation = true;
  std::string err = captured_stderr_of([&] {
    r.apply(player::Play{
        r.request(songs().short_song, CompletedSongInfo{"Band X", "Song Y", {"Ann", "Bo"}, true})});
    r.play_for(2.5);
  });
  // The order matters: the rotation has moved on and the song is recorded by the time listeners
  // hear of it. The song is far shorter than 30 s, so its record comes from the natural end.
  EXPECT_THAT(r.log->entries(), ElementsAre("complete", "record Song Y", "event song-completed"));
  const auto done = r.events.named("song-completed");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].payload.dump(),
            R"({"applause":4,"artist":"Band X","singer_names":["Ann","Bo"],"title":"Song Y",)"
            R"("was_band":true})");
  EXPECT_THAT(err, HasSubstr("Track ended: song completed, rotation advanced\n"));
  EXPECT_EQ(r.state(), PlaybackState::Stopped);
  EXPECT_TRUE(r.audio->is_finished.load());
  EXPECT_TRUE(r.audio->song_completed.load());
  EXPECT_FALSE(r.audio->skip_rotation.load());

  // A file played directly still completes a turn in progress, with the empty payload; with no
  // turn left (the operator's Stop completed it while the song faded out) nothing is said.
  r.turns->turn_in_progress = true;
  r.apply(player::Play{r.request(songs().short_song)});
  // Play clears the flag that the last end set, so a reader does not take the new song for a
  // finished one.
  EXPECT_FALSE(r.audio->song_completed.load());
  r.play_for(2.5);
  EXPECT_EQ(r.events.named("song-completed").back().payload.dump(), "{}");
  err = captured_stderr_of([&] {
    r.apply(player::Play{r.request(songs().short_song)});
    r.play_for(2.5);
  });
  EXPECT_THAT(err, Not(HasSubstr("Auto-advance failed")));
  // One event from the first song and one from the direct file. The third play found no turn to
  // complete and added none, yet it still ended as Stopped.
  EXPECT_EQ(r.events.named("song-completed").size(), 2u);
  EXPECT_EQ(r.state(), PlaybackState::Stopped);
}

TEST(PlaybackEngine, APreviewPlayLeavesTheLineAlone) {
  EngineRig r;
  // The fourth argument marks a preview, which raises skip_rotation. With it up, the end at 2.5 s
  // completes no turn, records nothing and sends no song-completed.
  r.apply(player::Play{r.request(songs().short_song, std::nullopt, 0.0, true)});
  EXPECT_TRUE(r.audio->skip_rotation.load());
  r.play_for(2.5);
  EXPECT_TRUE(r.log->entries().empty());
  EXPECT_EQ(r.state(), PlaybackState::Stopped);
  // A preview that fails to load is reported on stderr like other failed plays, but it took no
  // turn and so has none to give back.
  const std::string err = captured_stderr_of(
      [&] { r.apply(player::Play{r.request(songs().missing, std::nullopt, 0.0, true)}); });
  EXPECT_THAT(err, HasSubstr("Play error: I/O error: "));
  EXPECT_TRUE(r.log->entries().empty());
}

TEST(PlaybackEngine, AFailedPlayGivesTheTurnBackAndNothingEndsLater) {
  EngineRig r;
  r.apply(player::Play{r.request(songs().cdg_song, info_for("Old"))});
  r.play_for(0.5);
  ASSERT_TRUE(r.audio->has_cdg.load());
  const std::string err = captured_stderr_of(
      [&] { r.apply(player::Play{r.request(songs().missing, info_for("New"))}); });
  EXPECT_THAT(err, HasSubstr("Play error: I/O error: "));
  const std::optional<std::string> last = *r.audio->last_error.lock();
  ASSERT_TRUE(last);
  EXPECT_THAT(*last, HasSubstr("Could not play \"" + songs().missing + "\": I/O error: "));
  // The turn is given back rather than completed, and neither song is recorded. The event still
  // goes out, with an empty payload, so that listeners do not wait for an end that will not come.
  EXPECT_THAT(r.log->entries(), ElementsAre("give back", "event song-completed"));
  EXPECT_EQ(r.events.named("song-completed").back().payload.dump(), "{}");
  EXPECT_TRUE(r.audio->song_completed.load());
  // The old track was stopped by the load: nothing plays, so no false end follows.
  EXPECT_EQ(r.state(), PlaybackState::Stopped);
  EXPECT_TRUE(r.audio->is_finished.load());
  EXPECT_FALSE(r.audio->has_cdg.load());
  EXPECT_FALSE(r.audio->cdg_player.lock()->has_value());
  r.play_for(1.0);
  EXPECT_THAT(r.log->entries(), ElementsAre("give back", "event song-completed"));
}

TEST(PlaybackEngine, AFailedStemPreviewOverATurnNeverCompletesIt) {
  EngineRig r;
  r.apply(player::Play{r.request(songs().short_song, info_for("Turn"))});
  r.play_for(0.5);
  // There is no crossfade here, so the load stops the turn's track before it fails. The engine
  // must not mistake that stopped track for one that ended: the 3 s would cover the whole short
  // song, and the log stays empty.
  r.apply(player::Play{r.request(songs().missing, std::nullopt, 0.0, true)});
  r.play_for(3.0);
  EXPECT_TRUE(r.log->entries().empty());
  EXPECT_TRUE(r.events.named("song-completed").empty());
  EXPECT_EQ(r.state(), PlaybackState::Stopped);
}

TEST(PlaybackEngine, ACrossfadeThatFailsLeavesTheOldTrackAsItWas) {
  EngineRig r;
  r.apply(player::Play{r.request(songs().stem_song, info_for("Old"))});
  ASSERT_TRUE(r.audio->has_vocals.load());
  r.play_for(0.5);
  // A stem preview over the turn's track, crossfaded, that cannot be loaded.
  r.apply(player::Play{r.request(songs().missing, std::nullopt, 4.0, true)});
  EXPECT_EQ(r.state(), PlaybackState::Playing);
  // The failed request was a preview, but the track still playing is not. Had the flag stayed up,
  // the old track's end would skip its own turn.
  EXPECT_FALSE(r.audio->skip_rotation.load());
  EXPECT_FALSE(r.engine->player().vocals_sink.has_value());  // its stems stopped at once
  r.play_for(3.0);
  // It ends as the track it was: its own turn completes with its own record.
  EXPECT_THAT(r.log->entries(), ElementsAre("complete", "record Old", "event song-completed"));
  EXPECT_EQ(r.events.named("song-completed").back().payload["title"], "Old");
}

TEST(PlaybackEngine, ACrossfadeStartsTheNewSongSilentAndPauseRestoresTheVolume) {
  EngineRig r;
  r.apply(player::SetVolume{0.8f});
  // Nothing playing: an ordinary load at the master volume.
  r.apply(player::Play{r.request(songs().stem_song, std::nullopt, 4.0)});
  EXPECT_FALSE(r.engine->player().crossfade_link.active());
  EXPECT_FLOAT_EQ(r.engine->player().main_sink->volume(), 0.8f);
  r.play_for(0.5);

  r.apply(player::Play{r.request(songs().short_song, std::nullopt, 4.0)});
  EXPECT_TRUE(r.engine->player().crossfade_link.active());
  EXPECT_FALSE(r.engine->player().vocals_sink.has_value());
  // The check is for below the master volume and not for exactly zero, which leaves room for a
  // fade that has already taken its first steps.
  EXPECT_LT(r.engine->player().main_sink->volume(), 0.8f);
  // A pause in the middle of a fade ends it and puts the new song at the full 0.8. Otherwise it
  // would come back at whatever level the fade had reached.
  r.apply(player::Pause{});
  EXPECT_FALSE(r.engine->player().crossfade_link.active());
  EXPECT_FLOAT_EQ(r.engine->player().main_sink->volume(), 0.8f);
}

TEST(TrackCrossfade, RunsItsFiftyStepsOrEndsAtOnceWhenCancelled) {
  EngineRig r;
  auto sink = [&] {
    auto made = r.engine->player().stream_handle.create_sink();
    EXPECT_TRUE(made.has_value());
    return std::make_shared<output::Sink>(std::move(*made));
  };
  {
    auto [link, receiver] = make_crossfade_link();
    auto old_main = sink();
    auto new_main = sink();
    new_main->set_volume(0.0f);
    // Run on the test's own thread, so the fade is over when the call returns: the new sink has
    // reached the given 0.9 and the old one zero.
    run_track_crossfade({std::move(receiver), new_main, 0.05, old_main, 0.9f, 0.9f});
    EXPECT_FLOAT_EQ(new_main->volume(), 0.9f);
    EXPECT_NEAR(old_main->volume(), 0.0f, 1e-6);
  }
  {
    auto [link, receiver] = make_crossfade_link();
    auto new_main = sink();
    new_main->set_volume(0.0f);
    // The optional lets the test choose the moment the link is destroyed, and destroying it is
    // what cancels the fade.
    std::optional<CrossfadeLink> held(std::move(link));
    std::thread worker(run_track_crossfade,
                       TrackCrossfadeJob{std::move(receiver), new_main, 600.0, nullptr, 1, 1});
    // The volume is still 0.0 after the join, so the cancel took effect before the fade's first
    // step. This job has no old sink, which is allowed: it only brings the new one in.
    held.reset();
    worker.join();  // a 10-minute fade ends as soon as it is cancelled
    EXPECT_FLOAT_EQ(new_main->volume(), 0.0f);
  }
}

TEST(PlaybackEngine, ASongSetsItsCdgVideoAndStemMembers) {
  EngineRig r;
  r.apply(player::Play{r.request(songs().cdg_song)});
  EXPECT_TRUE(r.audio->has_cdg.load());
  EXPECT_DOUBLE_EQ(*r.audio->cdg_duration.lock(), 3.0);
  EXPECT_FALSE(r.audio->has_vocals.load());
  EXPECT_FALSE(r.audio->current_video.lock()->path.has_value());

  // The songs follow each other without a Stop, so each Play must also clear what the one before
  // it set.
  r.apply(player::Play{r.request(songs().video)});
  EXPECT_FALSE(r.audio->has_cdg.load());
  EXPECT_DOUBLE_EQ(*r.audio->cdg_duration.lock(), 0.0);  // not the last song's length
  EXPECT_EQ(r.audio->current_video.lock()->path, songs().video);
  EXPECT_EQ(r.audio->current_video.lock()->generation, 1u);
  // Playing the same file again changes the generation and not the path. By that number a viewer
  // can tell a restart from no change.
  r.apply(player::Play{r.request(songs().video)});
  EXPECT_EQ(r.audio->current_video.lock()->generation, 2u);
  // A preview of a video shows no picture; the number stays.
  r.apply(player::Play{r.request(songs().video, std::nullopt, 0.0, true)});
  EXPECT_FALSE(r.audio->current_video.lock()->path.has_value());
  EXPECT_EQ(r.audio->current_video.lock()->generation, 2u);

  r.apply(player::Play{r.request(songs().stem_song)});
  EXPECT_TRUE(r.audio->has_vocals.load());
  EXPECT_FALSE(r.audio->has_vocals2.load());
  r.apply(player::Play{r.request(songs().cdg_song)});
  r.apply(player::Stop{});
  EXPECT_FALSE(r.audio->has_vocals.load());
  EXPECT_DOUBLE_EQ(*r.audio->cdg_duration.lock(), 0.0);
}

TEST(PlaybackEngine, ASeekRebuildsTheGraphicsAtTheNewPosition) {
  EngineRig r;
  r.apply(player::Play{r.request(songs().cdg_song)});
  r.apply(player::Seek{2.5});
  auto cdg = r.audio->cdg_player.lock();
  ASSERT_TRUE(cdg->has_value());
  // CD+G runs at 300 packets a second, so 2.5 s puts the cursor at packet 750.
  EXPECT_EQ((*cdg)->cursor(), 750u);
}

// A seek decodes the song up to its position; one that a waiting command would undo stops on its
// way there and leaves the player as it was. A Play between keeps it: it sets where the Play's
// crossfade starts from.
TEST(PlaybackEngine, ASeekThatAWaitingCommandUndoesStopsHalfway) {
  struct Case {
    const char* what;
    std::vector<PlayerCommand> waiting;
    // True when the seek must stop early. Looking ahead has to pass over commands that leave the
    // position alone, such as a volume or a pause, and still find the newer seek or the stop
    // behind them. A pause by itself does not undo the seek, since the track should rest at the
    // new place.
    bool given_up;
  };
  const Case cases[] = {
      {"a newer seek", {player::Seek{10.0}}, true},
      {"a newer seek behind a pause, a resume and a volume",
       {player::Pause{}, player::Resume{}, player::SetVolume{0.5f}, player::Seek{10.0}},
       true},
      {"a stop", {player::SetAutoAdvance{true}, player::Stop{}}, true},
      {"a newer seek behind a play",
       {player::Play{PlayRequest{songs().short_song}}, player::Seek{1.0}},
       false},
      {"a pause", {player::Pause{}}, false},
  };
  for (const Case& c : cases) {
    EngineRig r;
    r.apply(player::Play{r.request(songs().long_song)});
    r.play_for(0.2);
    // A finished seek builds a new main sink, so finding the same one afterwards means that the
    // seek was given up. The start offset must tell the same story: 0 for the old track, 30 for
    // the new.
    const auto sink = r.engine->player().main_sink;
    for (const PlayerCommand& w : c.waiting) ASSERT_TRUE(send_player_command(*r.audio, w));
    r.apply(player::Seek{30.0});
    EXPECT_EQ(r.engine->player().main_sink == sink, c.given_up) << c.what;
    EXPECT_DOUBLE_EQ(r.engine->player().start_offset, c.given_up ? 0.0 : 30.0) << c.what;
    // The waiting commands are looked at and not taken, as they still have to be applied in their
    // turn.
    EXPECT_EQ(r.audio->commands->size(), c.waiting.size()) << c.what;
  }
}

// At tempo 1.1 the stage plays at 128 / 116: the published position and the graphics drawn from
// it keep to the song seconds heard, not to 1.1 times the time played.
TEST(PlaybackEngine, TheGraphicsFollowThePlayedAudioAtATempoStep) {
  fixtures::TempDir dir;
  const auto path = dir / "karaoke.mp3";
  // At the device's rate, so that no resampler reads ahead of what is heard.
  fixtures::write_file(path, fixtures::sine_mp3(fixtures::Sine{440, 0.5, 48000, 1, 30.0}, 32000));
  // The request names the mp3 alone. The graphics are found beside it under the same base name.
  fixtures::write_file(dir / "karaoke.cdg", rig::test_cdg_stream(30.0));
  EngineRig r;
  r.apply(player::Play{PlayRequest{path.string(), std::nullopt, 0.0, 0.0f, 1.1f, false}});
  r.play_for(20.0);
  const double heard = 20.0 * 1.1;  // seconds of the song in 20 s at tempo 1.1
  EXPECT_NEAR(r.position(), heard, 0.01);
  render_cdg_frame(*r.audio);
  auto cdg = r.audio->cdg_player.lock();
  ASSERT_TRUE(cdg->has_value());
  EXPECT_NEAR(static_cast<double>((*cdg)->cursor()), 300 * heard, 3.0);
}

TEST(PlaybackEngine, ADeviceSwitchThatFailsKeepsTheOldDevice) {
  EngineRig r;
  r.apply(player::Play{r.request(songs().cdg_song)});
  r.apply(player::SetOutputDevice{std::string("Missing")});
  EXPECT_EQ(
      *r.audio->last_error.lock(),
      "Could not switch audio output: Playback error: Audio output device not found: Missing");
  // The device is kept but the song is not: the failed switch ends it and clears its graphics. The
  // Play that follows runs on device 0 as before and wipes the error.
  EXPECT_EQ(r.state(), PlaybackState::Stopped);
  EXPECT_TRUE(r.audio->is_finished.load());
  EXPECT_FALSE(r.audio->cdg_player.lock()->has_value());
  r.apply(player::Play{r.request(songs().short_song)});
  EXPECT_EQ(r.host->playing_stream_count(0), 1u);
  EXPECT_FALSE(r.audio->last_error.lock()->has_value());

  r.apply(player::SetOutputDevice{std::string("Other")});
  // The old stream is closed and not left open beside the new one. A switch that works does not
  // carry the song over either.
  EXPECT_EQ(r.host->open_stream_count(0), 0u);
  EXPECT_EQ(r.host->open_stream_count(1), 1u);
  EXPECT_EQ(r.state(), PlaybackState::Stopped);
}

TEST(PlaybackEngine, FailedRendersOfTheOutputAreCountedAcrossDeviceSwitches) {
  EngineRig r;
  r.apply(player::Play{r.request(songs().long_song)});
  r.host->fail_renders(0, 3);
  const std::string log = captured_stderr_of([&] { r.play_for(0.2); });
  EXPECT_EQ(read_playback_info(*r.audio).silenced_blocks, 3u);
  EXPECT_THAT(log, HasSubstr("audio: a render callback failed"));
  // First and last match at the same place mean a single line, although three renders failed.
  EXPECT_EQ(log.find("audio: "), log.rfind("audio: ")) << "one line: " << log;

  // The new output counts from zero; the published count goes on from the old one's.
  r.apply(player::SetOutputDevice{std::string("Other")});
  r.apply(player::Play{r.request(songs().long_song)});
  r.host->fail_renders(1, 2);
  (void)captured_stderr_of([&] { r.host->pull(1, rig::kDeviceRate / 10); });
  // The test pulled device 1 by hand, so a tick is needed to publish the new failures: 3 from the
  // old output and 2 from this one make 5.
  r.tick();
  EXPECT_EQ(r.audio->silenced_blocks.load(), 5u);
}

TEST(PlaybackThread, WithoutADeviceItEndsAndTheChannelRefusesEverySend) {
  auto host =
      std::make_shared<output::NullAudioHost>(std::vector<output::NullDeviceSpec>{}, std::nullopt);
  auto audio = std::make_shared<AudioState>();
  std::string err = captured_stderr_of([&] {
    PlaybackThread thread(host, audio, PlaybackLinks{});
    // The thread object is still alive during this wait, so the channel closes because the thread
    // gave up and not because it was told to stop.
    wait_until([&] { return audio->commands->closed(); }, 10s);
  });
  EXPECT_THAT(err, HasSubstr("Failed to create audio player: Playback error: NoDevice\n"));
  EXPECT_EQ(*audio->last_error.lock(),
            "Audio device unavailable — no sound output. (Playback error: NoDevice)");
  auto sent = send_player_command(*audio, player::Pause{});
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "sending on a closed channel");
}

TEST(PlaybackThread, PlaysOnARealTimeDeviceAndClosesItsChannelWhenStopped) {
  output::NullDeviceSpec spec;
  spec.name = "Clocked";
  auto host = std::make_shared<output::NullAudioHost>(std::vector<output::NullDeviceSpec>{spec}, 0,
                                                      output::NullAudioHost::Clocking::RealTime);
  auto audio = std::make_shared<AudioState>();
  PlaybackThread thread(host, audio, PlaybackLinks{});
  ASSERT_TRUE(send_player_command(*audio, player::Play{PlayRequest{songs().long_song}}));
  ASSERT_TRUE(send_player_command(*audio, player::SetVolume{0.3f}));
  // The real-time device pulls audio by itself, so the test just waits. A timeout shows up in the
  // check on the next line.
  wait_until([&] { return *audio->player.position_secs->lock() >= 0.3; }, 20s, 10ms);
  EXPECT_GE(*audio->player.position_secs->lock(), 0.3);
  EXPECT_EQ(*audio->player.state->lock(), PlaybackState::Playing);
  EXPECT_FLOAT_EQ(*audio->volume->lock(), 0.3f);
  EXPECT_GT(thread.ticks(), 0u);
  thread.stop();
  // Sent right after stop() returns, so the channel must be closed by then.
  EXPECT_EQ(send_player_command(*audio, player::Stop{}).error(), "sending on a closed channel");
}

// Bursts as a console sends them, while the 40-second song plays in real time: the thread ticks
// (and so publishes the position and notices the song's end) while it works through them, and
// once a burst ends the player rests at the burst's last seek. Each seek decodes the song up to
// its target, so a thread that applied every seek, or drained its channel before each tick,
// would still be at it long after the deadlines.
TEST(PlaybackThread, TicksThroughABurstAndEndsAtItsLastSeek) {
  output::NullDeviceSpec spec;
  spec.name = "Clocked";
  auto host = std::make_shared<output::NullAudioHost>(std::vector<output::NullDeviceSpec>{spec}, 0,
                                                      output::NullAudioHost::Clocking::RealTime);
  auto audio = std::make_shared<AudioState>();
  PlaybackThread thread(host, audio, PlaybackLinks{});
  ASSERT_TRUE(send_player_command(*audio, player::Play{PlayRequest{songs().long_song}}));
  ASSERT_TRUE(
      wait_until([&] { return *audio->player.state->lock() == PlaybackState::Playing; }, 20s));

  // Targets run from 20 to 38 s, inside the 40-second song: 20, 27, 34, 22 and so on. Neighbours
  // lie 7 or 12 s apart, so a player resting at the seek before the last cannot pass the 0.5 s
  // tolerance below.
  auto target = [](int i) { return 20.0 + (i * 7) % 19; };
  struct Case {
    const char* what;
    std::vector<PlayerCommand> (*group)(double a, double b);
  };
  const Case cases[] = {
      {"seeks alternating with auto-advance",
       [](double a, double b) {
         return std::vector<PlayerCommand>{player::Seek{a}, player::SetAutoAdvance{true},
                                           player::Seek{b}, player::SetAutoAdvance{false}};
       }},
      {"seek, pause, seek, resume",
       [](double a, double b) {
         return std::vector<PlayerCommand>{player::Seek{a}, player::Pause{}, player::Seek{b},
                                           player::Resume{}};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<bool> enough{false};
    std::atomic<int> groups{0};
    std::jthread sender([&] {
      for (int i = 0; !enough.load(); ++i) {
        for (PlayerCommand& command : c.group(target(2 * i), target(2 * i + 1)))
          ASSERT_TRUE(send_player_command(*audio, std::move(command)));
        // Stored after the whole group is sent, so the count covers complete groups and the last
        // seek can be worked out from it.
        groups.store(i + 1);
        std::this_thread::sleep_for(50us);
      }
    });
    const std::uint64_t before = thread.ticks();
    // An EXPECT and not an ASSERT: returning here would leave enough unset, and the sender's
    // destructor would wait for a loop that does not end.
    EXPECT_TRUE(
        wait_until([&] { return groups.load() >= 100 && thread.ticks() >= before + 5; }, 10s))
        << "ticks during the burst: " << thread.ticks() - before;
    enough = true;
    sender.join();

    // The burst's last seek, then a pause that holds the player there.
    const double last = target(2 * groups.load() - 1);
    ASSERT_TRUE(send_player_command(*audio, player::Pause{}));
    EXPECT_TRUE(wait_until(
        [&] {
          return *audio->player.state->lock() == PlaybackState::Paused &&
                 std::abs(*audio->player.position_secs->lock() - last) < 0.5;
        },
        10s))
        << "at " << *audio->player.position_secs->lock() << " s, not " << last;
    // Leaves the song playing, as the next case expects to find it.
    ASSERT_TRUE(send_player_command(*audio, player::Resume{}));
  }
}

}  // namespace
}  // namespace orv::playback
