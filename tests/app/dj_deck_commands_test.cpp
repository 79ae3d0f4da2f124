// The deck and mixer commands: each posts exactly one engine command after its checks, in
// order, and the engine's next snapshot shows it.
#include <gtest/gtest.h>

#include <functional>

#include "app/dj_fixture.hpp"

namespace orv::testing {
namespace {

using dj::DeckSnapshotState;
using nlohmann::ordered_json;

// Sends each command by its name and JSON arguments, counts what reached the engine's queue, then
// renders so that the engine takes it and the snapshot can be compared. The count has to be read
// before the render, which empties the queue. Tests that call start_with_tracks begin with both
// decks loaded and nothing queued; the others start with no engine at all, which is what the
// refusals without one rely on.
class DjDeckCommands : public DjFixture {
 protected:
  // An engine with a two-second tone on each deck, every command taken.
  void start_with_tracks() {
    start_engine();
    // The tracks go straight to the engine and not through dj_load_track, so no file is needed; a
    // test that looks at loaded_paths fills it itself.
    for (std::uint8_t d = 0; d < 2; ++d) {
      const std::string path = "/music/deck" + std::to_string(d) + ".wav";
      ASSERT_TRUE(app::dj_send_deck_command(
          dj(), d,
          dj::cmd::Load{
              dj::testing::make_track(dj::testing::stereo_sine(440, 0.2, 48000, 2.0), 48000, path),
              dj::testing::make_info(path)}));
    }
    render();
    // Later counts start from zero; a Load left in the queue would be counted with the command
    // under test.
    ASSERT_EQ(pending_commands(), 0u);
  }
};

TEST_F(DjDeckCommands, EachPostsOneCommandThatTheEngineApplies) {
  start_with_tracks();
  using Check = std::function<bool(const dj::EngineSnapshot&)>;
  struct Case {
    const char* name;
    const char* args;
    Check applied;
  };
  // The cases share one engine, so their order matters: the pause follows the play it ends, nudge
  // is switched off after it was switched on, and the unload of deck 1 comes last. Values are
  // compared exactly: a JSON 1.1 narrowed to float equals 1.1f, whereas the double 1.1 does not.
  const Case cases[] = {
      {"dj_seek", R"({"deck":0,"positionSecs":1.25})",
       [](auto& s) { return s.decks[0].position_secs == 1.25; }},
      {"dj_play", R"({"deck":1})",
       [](auto& s) { return s.decks[1].state == DeckSnapshotState::Playing; }},
      {"dj_pause", R"({"deck":1})",
       [](auto& s) { return s.decks[1].state != DeckSnapshotState::Playing; }},
      {"dj_set_rate", R"({"deck":0,"rate":1.1})", [](auto& s) { return s.decks[0].rate == 1.1f; }},
      {"dj_nudge", R"({"deck":0,"offset":0.05,"active":true})",
       [](auto& s) { return s.decks[0].nudge_active; }},
      {"dj_nudge", R"({"deck":0,"offset":0.05,"active":false})",
       [](auto& s) { return !s.decks[0].nudge_active; }},
      {"dj_set_fader", R"({"deck":1,"gain":0.25})",
       [](auto& s) { return s.decks[1].fader == 0.25f; }},
      {"dj_set_eq", R"({"deck":0,"band":"mid","gainDb":-6.5})",
       [](auto& s) { return s.decks[0].eq.mid_db == -6.5f; }},
      {"dj_set_eq_kill", R"({"deck":1,"band":"high","on":true})",
       [](auto& s) { return s.decks[1].eq.kill_high; }},
      {"dj_set_keylock", R"({"deck":0,"on":true})", [](auto& s) { return s.decks[0].keylock; }},
      {"dj_set_fx",
       R"({"deck":0,"filter":-0.5,"filterOn":true,"filterWet":1,"delayWet":0.3,"delayBeats":1,)"
       R"("delayFeedback":0.4,"delayOn":false,"reverbWet":0.2,"reverbSize":0.8,"reverbOn":true,)"
       R"("flangerWet":0,"flangerDepth":0.6,"flangerOn":false})",
       [](auto&) { return true; }},
      {"dj_set_crossfader", R"({"value":0.8})", [](auto& s) { return s.crossfader == 0.8f; }},
      {"dj_set_crossfader_curve", R"({"curve":"sharp"})",
       [](auto& s) { return s.crossfader_curve == dj::CrossfaderCurve::Sharp; }},
      {"dj_set_master_gain", R"({"gain":0.7})", [](auto& s) { return s.master_gain == 0.7f; }},
      {"dj_set_master_transform", R"({"rate":1.05,"pitch":-2})",
       [](auto& s) { return s.master_rate == 1.05f && s.master_pitch == -2.0f; }},
      {"dj_set_cue_blend", R"({"value":0.4})", [](auto& s) { return s.cue.blend == 0.4f; }},
      {"dj_unload", R"({"deck":1})",
       [](auto& s) { return s.decks[1].state == DeckSnapshotState::Empty; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args);
    EXPECT_EQ(ok(c.name, c.args), nullptr);
    EXPECT_EQ(pending_commands(), 1u);
    EXPECT_TRUE(c.applied(rendered()));
  }
}

TEST_F(DjDeckCommands, RefusalsPostNothingAndNameTheFirstFailedCheck) {
  start_with_tracks();
  struct Case {
    const char* name;
    const char* args;
    const char* text;
  };
  // Bad input is caught in stages. 256 does not fit the u8 argument and fails while the arguments
  // are read; 2 fits and fails the range check. With deck 7, the band Low is reported before the
  // index, and only with the valid low does the index show. 1e39 is finite as a double but beyond
  // the largest float, about 3.4e38, so it counts as not finite. For the cue, deck 3 is refused
  // for its index before the missing device is looked at.
  const Case cases[] = {
      {"dj_pause", R"({"deck":2})", "invalid deck index: 2 (must be 0 or 1)"},
      {"dj_pause", R"({"deck":256})",
       "invalid args `deck` for command `dj_pause`: invalid value: integer `256`, expected u8"},
      {"dj_pause", R"({"deck":-1})",
       "invalid args `deck` for command `dj_pause`: invalid value: integer `-1`, expected u8"},
      {"dj_set_eq", R"({"deck":7,"band":"Low","gainDb":0})", "unknown EQ band: Low"},
      {"dj_set_eq_kill", R"({"deck":0,"band":"lows","on":true})", "unknown EQ band: lows"},
      {"dj_set_eq", R"({"deck":7,"band":"low","gainDb":0})",
       "invalid deck index: 7 (must be 0 or 1)"},
      {"dj_set_crossfader_curve", R"({"curve":"constant power"})",
       "unknown crossfader curve: constant power"},
      {"dj_set_master_transform", R"({"rate":1e39,"pitch":0})", "Tempo and pitch must be finite"},
      {"dj_set_master_transform", R"({"rate":1,"pitch":-1e39})", "Tempo and pitch must be finite"},
      {"dj_set_cue_enabled", R"({"deck":0,"on":true})",
       "No cue device configured — the cue needs its own output, separate from the karaoke and "
       "Lullmix devices (Settings → Headphone Cue Output)"},
      {"dj_set_cue_enabled", R"({"deck":3,"on":true})", "invalid deck index: 3 (must be 0 or 1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args);
    EXPECT_EQ(error(c.name, c.args), c.text);
    EXPECT_EQ(pending_commands(), 0u);
  }
}

TEST_F(DjDeckCommands, WithoutAnEngineEveryPostingCommandSaysSo) {
  // The arguments here are valid, so the missing engine is the one thing left to refuse. The cue
  // switch names the engine too, not the missing cue device.
  const std::pair<const char*, const char*> calls[] = {
      {"dj_play", R"({"deck":0})"},
      {"dj_pause", R"({"deck":0})"},
      {"dj_unload", R"({"deck":0})"},
      {"dj_seek", R"({"deck":0,"positionSecs":1})"},
      {"dj_set_rate", R"({"deck":0,"rate":1})"},
      {"dj_nudge", R"({"deck":0,"offset":0,"active":true})"},
      {"dj_set_fader", R"({"deck":0,"gain":1})"},
      {"dj_set_eq", R"({"deck":0,"band":"low","gainDb":0})"},
      {"dj_set_eq_kill", R"({"deck":0,"band":"low","on":true})"},
      {"dj_set_keylock", R"({"deck":0,"on":true})"},
      {"dj_set_crossfader", R"({"value":0.5})"},
      {"dj_set_crossfader_curve", R"({"curve":"linear"})"},
      {"dj_set_master_gain", R"({"gain":1})"},
      {"dj_set_master_transform", R"({"rate":1,"pitch":0})"},
      {"dj_set_cue_enabled", R"({"deck":0,"on":true})"},
      {"dj_set_cue_blend", R"({"value":0.5})"},
      {"dj_sync", R"({"deck":0})"},
      {"dj_autofade", R"({"fadeSecs":1})"},
  };
  (*dj().loaded_paths.lock())[0] = "/music/kept.wav";
  for (const auto& [name, args] : calls) {
    SCOPED_TRACE(name);
    EXPECT_EQ(error(name, args), "DJ engine is not running");
  }
  EXPECT_EQ((*dj().loaded_paths.lock())[0], "/music/kept.wav") << "a failed unload keeps the path";
  // Reading a snapshot is no error without an engine: it answers null.
  EXPECT_EQ(ok("dj_get_snapshot"), nullptr);
}

TEST_F(DjDeckCommands, TheManualControlsAdvanceTheirFadeCountersEvenWhenThePostFails) {
  EXPECT_EQ(error("dj_set_crossfader", R"({"value":0.1})"), "DJ engine is not running");
  EXPECT_EQ(error("dj_set_master_gain", R"({"gain":0.1})"), "DJ engine is not running");
  // Each counter stands at 1 after a single failed call, so it is advanced whether or not an
  // engine is there to take the value.
  EXPECT_EQ(dj().crossfader_fade_generation.load(), 1u);
  EXPECT_EQ(dj().master_fade_generation.load(), 1u);
}

TEST_F(DjDeckCommands, UnloadForgetsTheDecksFile) {
  start_with_tracks();
  (*dj().loaded_paths.lock()) = {"/music/deck0.wav", "/music/deck1.wav"};
  EXPECT_EQ(ok("dj_unload", R"({"deck":0})"), nullptr);
  EXPECT_EQ(*dj().loaded_paths.lock(), (show::DeckPaths{std::nullopt, "/music/deck1.wav"}));
}

TEST_F(DjDeckCommands, PlayStopsAnAuditionButNeverASingersTrack) {
  start_with_tracks();
  EXPECT_EQ(ok("dj_play", R"({"deck":0})"), nullptr);
  // drain also empties the player's queue, so the Stop found further down can only come from the
  // second play.
  EXPECT_TRUE(audio().commands->drain().empty()) << "a rotation track plays on";

  // This flag decides: with it unset the play above sent the player nothing, with it set one Stop
  // goes out, even for a deck index that is then refused.
  audio().skip_rotation.store(true);
  EXPECT_EQ(error("dj_play", R"({"deck":5})"), "invalid deck index: 5 (must be 0 or 1)");
  const auto sent = audio().commands->drain();
  ASSERT_EQ(sent.size(), 1u) << "stopped before the deck index is looked at";
  EXPECT_TRUE(std::holds_alternative<app::player::Stop>(sent[0]));
}

TEST_F(DjDeckCommands, TheCueSwitchPostsOnAnEngineWithACueDevice) {
  // Set before the engine starts. Without this setting the same command is refused for want of a
  // cue device.
  set_setting("dj_cue_device", "Phones");
  start_engine();
  render();
  EXPECT_EQ(ok("dj_set_cue_enabled", R"({"deck":1,"on":true})"), nullptr);
  EXPECT_EQ(pending_commands(), 1u);
  EXPECT_EQ(rendered().cue.deck_enabled, (std::array<bool, 2>{false, true}));
}

TEST_F(DjDeckCommands, SnapshotRestoredPathsAndDevices) {
  start_with_tracks();
  const ordered_json snapshot = ok("dj_get_snapshot");
  // No render lies between the command and this direct read, so both see the same snapshot.
  EXPECT_EQ(snapshot, ordered_json(dj::to_json(dj::engine_read_snapshot(*engine()))));
  EXPECT_EQ(snapshot["decks"][0]["track"]["source_key"], "/music/deck0.wav");

  *dj().restored_deck_paths.lock() = show::DeckPaths{"/music/a.mp3", std::nullopt};
  EXPECT_EQ(ok("dj_get_restored_deck_paths").dump(), R"(["/music/a.mp3",null])");
  // The first call hands the paths over and forgets them, so they are given out once.
  EXPECT_EQ(ok("dj_get_restored_deck_paths").dump(), "[null,null]");

  EXPECT_EQ(ok("dj_list_output_devices").dump(), R"(["Speakers","Phones","Karaoke"])");
}

}  // namespace
}  // namespace orv::testing
