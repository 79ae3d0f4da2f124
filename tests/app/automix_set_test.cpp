// A running automix set on the null audio device: the runner loads, cues and crossfades short
// click tracks by itself, drops tracks it cannot load, stops with its resume point kept, and
// follows the operator's commands and playlist changes.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "app/automix_fixture.hpp"
#include "app/dj/automix_host.hpp"

namespace orv::testing {
namespace {

using namespace std::chrono_literals;

using nlohmann::ordered_json;

// Base for the tests that run a real set. three_tracks() has to come before start(), which plays
// whatever the stored playlist holds. The runner works on its own thread while the test renders
// the audio, so a test waits for a phase through state_where or play_until before it acts on it.
class AutomixSet : public AutomixFixture {
 protected:
  // Three analysed click tracks of `secs` at 120, 124 and 128 BPM as the break playlist.
  std::vector<std::string> three_tracks(double secs = 20.0) {
    std::vector<std::string> paths = {click_file("Click - One", 120, secs),
                                      click_file("Click - Two", 124, secs),
                                      click_file("Click - Three", 128, secs)};
    EXPECT_EQ(ok("dj_analyze_batch", ordered_json{{"filepaths", paths}}.dump()), 3);
    set_break_playlist(paths);
    return paths;
  }
  ordered_json start(const ordered_json& args = ordered_json::object()) {
    return ok("automix_start", args.dump());
  }
  // Searches every state sent so far, not just the latest, so a phase that passed between two
  // turns is still found. For the same reason a state from an earlier set in the same test also
  // counts as a match.
  bool state_where(const std::function<bool(const ordered_json&)>& pred,
                   std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return play_until(
        [&] {
          for (const auto& s : automix_states())
            if (pred(s)) return true;
          return false;
        },
        limit);
  }
};

// The exact keys of a state event in the order they are sent. Running and idle states are both
// compared with this list, so a new, renamed or moved key has to be changed here too.
const std::vector<std::string> kStateKeys = {"running",
                                             "phase",
                                             "current_deck",
                                             "current_filepath",
                                             "next_filepath",
                                             "transition_start_secs",
                                             "transition_duration_secs",
                                             "transition",
                                             "upcoming",
                                             "error",
                                             "resumable"};

// ordered_json iterates in insertion order, which is what allows the order of the keys to be
// compared.
std::vector<std::string> keys_of(const ordered_json& j) {
  std::vector<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
  return out;
}

// Follows one set from start to end. Two transitions join the three tracks, which alternate
// between the decks: 0, 1, then 0 again.
TEST_F(AutomixSet, PlaysTheSetThroughBeatLockedTransitionsToItsEnd) {
  const auto paths = three_tracks();
  const ordered_json plan = start();
  ASSERT_EQ(plan["tracks"].size(), 3u) << plan.dump();
  EXPECT_EQ(plan["seed"], "") << "a start keeps the playlist's order";
  EXPECT_EQ(plan["transitions"][0]["transition"], "beatlocked");
  EXPECT_EQ(error("automix_start"), "Automix is already running");
  EXPECT_EQ(error("automix_plan"), "Stop Automix before re-planning the playlist");

  const ordered_json first = automix_states().front();
  EXPECT_EQ(first["running"], true);
  EXPECT_EQ(first["phase"], "loading_next");
  EXPECT_EQ(first["current_filepath"], paths[0]);
  EXPECT_EQ(first["next_filepath"], paths[1]);
  // The current and the next track have fields of their own, so of three tracks just the third is
  // left in upcoming.
  ASSERT_EQ(first["upcoming"].size(), 1u);
  EXPECT_EQ(first["upcoming"][0]["filepath"], paths[2]);
  // The tempo comes from the analysis of the audio and not from the number the file was made with,
  // hence the tolerance.
  EXPECT_NEAR(first["upcoming"][0]["bpm"].get<double>(), 128.0, 1.5);

  // Somewhere in the first crossfade both decks play and the crossfader is between the sides.
  bool mixing = false;
  // One wait does two jobs: it notes any moment when both decks are heard and stops at the end of
  // the set. The limits 0.05 and 0.95 leave out a crossfader resting at either side. The
  // end_of_set phase comes when the last track is on its own, while it is still playing.
  ASSERT_TRUE(play_until(
      [&] {
        const auto s = snapshot();
        if (s.decks[0].state == dj::DeckSnapshotState::Playing &&
            s.decks[1].state == dj::DeckSnapshotState::Playing && s.crossfader > 0.05f &&
            s.crossfader < 0.95f) {
          mixing = true;
        }
        return last_automix_state()["phase"] == "end_of_set";
      },
      std::chrono::seconds(60)));
  EXPECT_TRUE(mixing);

  std::vector<std::string> phases, currents;
  for (const auto& s : automix_states()) {
    EXPECT_EQ(keys_of(s), kStateKeys);
    EXPECT_EQ(s["resumable"], false);
    // Several events can carry the same phase or track, so repeats in a row are folded into one.
    // What remains is the sequence of changes, which must match exactly.
    if (phases.empty() || phases.back() != s["phase"])
      phases.push_back(s["phase"].get<std::string>());
    if (currents.empty() || currents.back() != s["current_filepath"]) {
      currents.push_back(s["current_filepath"].get<std::string>());
    }
  }
  EXPECT_EQ(currents, paths);
  // The first crossfade starts where the plan put it, beat-locked.
  for (const auto& s : automix_states()) {
    // Looks at the first transitioning state only, as the break below ends the loop; later ones
    // belong to the second transition as well.
    if (s["phase"] != "transitioning") continue;
    EXPECT_EQ(s["transition_start_secs"], plan["transitions"][0]["start_at_secs"]);
    EXPECT_EQ(s["transition"], "beatlocked");
    break;
  }
  // One round of loading, cueing and mixing for each of the two transitions, then the end, as no
  // track is left to load.
  const std::vector<std::string> want = {"loading_next", "cued", "transitioning",
                                         "loading_next", "cued", "transitioning",
                                         "end_of_set"};
  EXPECT_EQ(phases, want);
  const ordered_json last = last_automix_state();
  EXPECT_EQ(last["current_deck"], 0) << "the third track plays on deck 0 again";
  EXPECT_EQ(last["next_filepath"], nullptr);
  EXPECT_EQ(rendered().crossfader, 0.0f);
  EXPECT_EQ(rendered().decks[1].state, dj::DeckSnapshotState::Paused);

  // The last track plays to its end; stopping then keeps it as the point to resume from.
  ASSERT_TRUE(
      play_until([&] { return snapshot().decks[0].state == dj::DeckSnapshotState::Stopped; }));
  EXPECT_EQ(ok("automix_stop"), nullptr);
  EXPECT_EQ(last_automix_state()["phase"], "idle");
  // The resume queue begins with the current track, even one that has played out, so it holds just
  // the third. The two before it are in the played list instead.
  EXPECT_EQ(*dj().resume_queue.lock(), std::vector<std::string>{paths[2]});
  EXPECT_EQ(*dj().played_break_paths.lock(), (std::vector<std::string>{paths[0], paths[1]}));
}

TEST_F(AutomixSet, ATrackThatCannotBeLoadedLeavesTheSet) {
  const auto junk = (data_dir() / "Junk - Track.wav").string();
  std::ofstream(junk) << "no audio here at all, only text";
  const auto good = click_file("Good - One", 120, 30.0);
  const auto after = click_file("Good - Two", 120, 30.0);
  // Three files are given but the answer is 2, because the text file cannot be analysed. It stays
  // in the playlist all the same, so the set has to cope with it.
  EXPECT_EQ(ok("dj_analyze_batch", ordered_json{{"filepaths", {junk, good, after}}}.dump()), 2);
  set_break_playlist({junk, good, after});
  start();
  // The first track fails: the one after it is loaded and started instead.
  ASSERT_TRUE(state_where([&](const ordered_json& s) {
    return s["error"].is_string() &&
           s["error"].get<std::string>().starts_with("Failed to load " + junk + ": ");
  }));
  // The error is reported before the replacement is heard, so this is a second wait. The good
  // track must end up on deck 0, where the failed one was meant to go, and the track after it
  // moves up to be next.
  ASSERT_TRUE(play_until([&] {
    const auto s = snapshot();
    return s.decks[0].state == dj::DeckSnapshotState::Playing && s.decks[0].track &&
           s.decks[0].track->source_key == good;
  }));
  EXPECT_EQ(last_automix_state()["current_filepath"], good);
  EXPECT_EQ(last_automix_state()["next_filepath"], after);
}

// Stop is accepted with no set running, while skip and panic are refused. With a set running, stop
// ends the runner but leaves the decks alone.
TEST_F(AutomixSet, StoppingKeepsTheResumePointAndTheMusicPlays) {
  EXPECT_EQ(error("automix_skip_next"), "Automix is not running");
  EXPECT_EQ(error("automix_panic"), "Automix is not running");
  EXPECT_EQ(ok("automix_stop"), nullptr);
  EXPECT_EQ(last_automix_state()["phase"], "idle") << "the idle state is sent all the same";
  EXPECT_EQ(last_automix_state()["resumable"], false);

  const auto paths = three_tracks();
  start();
  ASSERT_TRUE(state_where([](const ordered_json& s) { return s["phase"] == "cued"; }));
  EXPECT_EQ(ok("automix_stop"), nullptr);
  const ordered_json idle = last_automix_state();
  EXPECT_EQ(keys_of(idle), kStateKeys);
  EXPECT_EQ(idle["running"], false);
  EXPECT_EQ(idle["current_deck"], nullptr);
  EXPECT_EQ(idle["upcoming"], ordered_json::array());
  EXPECT_EQ(idle["resumable"], true);
  // Stopped during its first track, the set keeps all three for resuming, the current one
  // included, and nothing counts as played yet.
  EXPECT_EQ(*dj().resume_queue.lock(), paths);
  EXPECT_TRUE(dj().played_break_paths.lock()->empty());
  // A rendered block gives any pause that the stop might have sent time to reach the deck before
  // its state is read.
  render();
  EXPECT_EQ(snapshot().decks[0].state, dj::DeckSnapshotState::Playing) << "the music keeps playing";

  // A fresh start discards the resume point.
  start();
  EXPECT_FALSE(dj().resume_queue.lock()->has_value());
}

// Sets up deck 0 by hand with the set's first track, played a little and then paused, as the state
// to start from.
TEST_F(AutomixSet, AFirstTrackAlreadyOnDeckAPlaysFromTheTopWithoutAReload) {
  const auto paths = three_tracks();
  const std::string& first = paths[0];
  ok("dj_load_track", ordered_json{{"deck", 0}, {"filepath", first}}.dump());
  ok("dj_play", R"({"deck":0})");
  ASSERT_TRUE(wait_until([&] { return rendered().decks[0].position_secs > 0.5; }, 20s));
  ok("dj_pause", R"({"deck":0})");
  // The pause has to be seen in the rendered state before the start, otherwise the Playing state
  // awaited at the end could be left over from the play command above.
  ASSERT_TRUE(
      wait_until([&] { return rendered().decks[0].state == dj::DeckSnapshotState::Paused; }, 20s));

  start();
  ASSERT_TRUE(state_where([](const ordered_json& s) { return s["phase"] == "cued"; }));
  EXPECT_EQ(last_automix_state()["current_filepath"], first);
  // Loading the first track again would have made this count 2.
  EXPECT_EQ(started_threads("dj-automix-load"), 1) << "only the next track is loaded";
  ASSERT_TRUE(wait_until(
      [&] {
        const auto s = rendered();
        return s.decks[0].state == dj::DeckSnapshotState::Playing && s.decks[0].position_secs > 0.1;
      },
      20s));
}

// Puts both decks on air by hand with the crossfader exactly in the middle, the one position where
// neither side is louder, so that the rule for a tie decides which deck stays.
TEST_F(AutomixSet, PanicKeepsTheDeckOnAirAndPausesTheOther) {
  three_tracks();
  start();
  ASSERT_TRUE(state_where([](const ordered_json& s) { return s["phase"] == "cued"; }));
  ASSERT_EQ(ok("dj_play", R"({"deck":1})"), nullptr);
  ASSERT_EQ(ok("dj_set_crossfader", R"({"value":0.5})"), nullptr);
  render();
  EXPECT_EQ(ok("automix_panic"), nullptr);
  const auto s = rendered();
  // The crossfader jumps fully to the kept deck's side, so pausing the other one leaves no
  // half-faded music.
  EXPECT_EQ(s.crossfader, 1.0f) << "at exactly 0.5 deck 1 counts as on air";
  EXPECT_EQ(s.decks[0].state, dj::DeckSnapshotState::Paused);
  EXPECT_EQ(s.decks[1].state, dj::DeckSnapshotState::Playing);
  // Rate and bass go back to neutral on the decks, as a set changes both for its transitions and
  // no runner is left to restore them.
  EXPECT_EQ(s.decks[0].rate, 1.0f);
  EXPECT_EQ(s.decks[0].eq.low_db, 0.0f);
  EXPECT_EQ(s.decks[1].eq.low_db, 0.0f);
  EXPECT_EQ(last_automix_state()["phase"], "idle");
  EXPECT_EQ(error("automix_panic"), "Automix is not running");
}

// Changes the playlist under a running set in two ways: through the command that picks the next
// track, and by storing a new list and announcing it.
TEST_F(AutomixSet, TheNextTrackCanBeChosenAndPlaylistChangesAreFollowed) {
  EXPECT_EQ(error("automix_set_next", R"({"filepath":"/x.wav"})"), "Automix is not running");
  const auto paths = three_tracks();
  start();
  ASSERT_TRUE(state_where([](const ordered_json& s) { return s["phase"] == "cued"; }));
  EXPECT_EQ(error("automix_set_next", R"({"filepath":"/not/there.wav"})"),
            "Track is not in the Lullmix playlist");
  EXPECT_EQ(ok("automix_set_next", ordered_json{{"filepath", paths[2]}}.dump()), nullptr);
  // The choice is written to the playlist: the picked track moves to directly behind the current
  // one and the former next track follows it, so 0, 1, 2 becomes 0, 2, 1.
  EXPECT_EQ(break_playlist(), (std::vector<std::string>{paths[0], paths[2], paths[1]}));
  EXPECT_EQ(last_automix_state()["next_filepath"], paths[2]);
  EXPECT_EQ(last_automix_state()["phase"], "loading_next")
      << "the other file goes on the idle deck";
  // Played slowly (about half real time at most) so the set is still on its first track when the
  // playlist changes below, however long the load takes.
  ASSERT_TRUE(play_until(
      [&] {
        // Both conditions are needed: the phase was already cued once with the former next track,
        // so the deck must also be seen to hold the chosen file.
        auto t = snapshot().decks[1].track;
        return t && t->source_key == paths[2] && last_automix_state()["phase"] == "cued";
      },
      std::chrono::seconds(60), 1));

  // Everything after the current track removed: the set ends with it.
  set_break_playlist({paths[0]});
  // set_break_playlist writes to the database only; this call is what tells the running set. The
  // states below are checked without a wait, so the new state has to be sent before the call
  // returns.
  app::deck_playlist_store(dj());
  EXPECT_EQ(last_automix_state()["phase"], "end_of_set");
  EXPECT_EQ(last_automix_state()["next_filepath"], nullptr);
  // Added again: the runner prepares the next track.
  set_break_playlist({paths[0], paths[1]});
  // The end of the set is not final while the current track is still the set's own: a track added
  // behind it takes the phase back to loading_next.
  app::deck_playlist_store(dj());
  EXPECT_EQ(last_automix_state()["phase"], "loading_next");
  EXPECT_EQ(last_automix_state()["next_filepath"], paths[1]);
}

// The stored handle alone marks a set as running, before any track has been loaded. That keeps a
// second start or a plan from changing the playlist meanwhile, and keeps the engine from being
// released as idle.
TEST_F(AutomixSet, AStartInProgressCountsAsARunningSet) {
  three_tracks();
  *dj().automix_runner.lock() = app::AutomixRunnerHandle{};  // what a start holds while it plans
  EXPECT_EQ(error("automix_start"), "Automix is already running");
  EXPECT_EQ(error("automix_plan"), "Stop Automix before re-planning the playlist");
  EXPECT_EQ(ok("dj_release_if_idle"), false);
  // Stopped meanwhile: the reservation goes, nothing was playing to resume.
  EXPECT_TRUE(app::reset_automix_idle(dj()));
  EXPECT_FALSE(dj().automix_runner.lock()->has_value());
  EXPECT_FALSE(dj().resume_queue.lock()->has_value());
  EXPECT_EQ(start()["tracks"].size(), 3u);
}

// The set ends by itself here, not through automix_stop: the runner finds the engine gone and
// reports that as the error.
TEST_F(AutomixSet, AnEngineStopEndsTheSetAndANewStartNeedsNoStop) {
  three_tracks();
  start();
  ASSERT_TRUE(state_where([](const ordered_json& s) { return s["phase"] == "cued"; }));
  ASSERT_EQ(ok("dj_stop"), nullptr);
  // Uses wait_until and not play_until, as no engine is left to render.
  ASSERT_TRUE(
      wait_until([&] { return last_automix_state()["error"] == "DJ engine stopped"; }, 20s));
  EXPECT_EQ(last_automix_state()["running"], false);
  // Unlike a stop by command, losing the engine leaves no point to resume from.
  EXPECT_EQ(last_automix_state()["resumable"], false);
  EXPECT_EQ(ok("automix_skip_next"), nullptr) << "the handle is still stored";
  // The old handle is still stored but its runner has ended, so the start must replace it and not
  // refuse with "already running".
  EXPECT_EQ(start()["tracks"].size(), 3u);
  EXPECT_EQ(last_automix_state()["running"], true);
}

}  // namespace
}  // namespace orv::testing
