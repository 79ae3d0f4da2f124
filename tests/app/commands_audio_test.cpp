// The player panel's commands and the completion settings: what each sends the playback thread,
// the fades of a stop, and the values they read back.
#include <gmock/gmock.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <thread>

#include "app/commands/audio.hpp"
#include "app/fade_steps.hpp"
#include "app/request_fixture.hpp"
#include "catalog/host_tables.hpp"
#include "playback/output/null_host.hpp"

namespace orv::reqtest {
namespace {

using namespace std::chrono_literals;
using app::PlayerCommand;
namespace player = app::player;

// Tests look at a command from several sides: its reply, what reached the player's channel, the
// shared audio state and the settings kept in the database.
class AudioCommands : public RequestFixture {
 protected:
  AudioCommands() { app::register_playback_commands(registry()); }

  // Waits until no fade thread runs any more (at most `limit`).
  bool fades_done(std::chrono::seconds limit = 20s) {
    // The default limit leaves ample room for the longest fade started here, 3 seconds.
    return orv::testing::wait_until([&] { return audio().sender_threads->running() == 0; }, limit,
                                    2ms);
  }
  // Reads through a connection of its own, so it sees what was really written to the database. No
  // value means the key is absent or the read failed; only the failed read also fails the test.
  std::optional<std::string> setting(std::string_view key) {
    auto conn = catalog::open_connection(db_path());
    EXPECT_TRUE(conn.has_value());
    auto value = catalog::read_app_setting(*conn, key);
    EXPECT_TRUE(value.has_value());
    return value ? *value : std::nullopt;
  }
};

TEST_F(AudioCommands, CompletionSettingsStartAtTheirDefaultsAndKeepTheirLimits) {
  EXPECT_EQ(ok("get_completion_mode"), "silence");
  EXPECT_EQ(ok("get_auto_advance_delay"), 10.0);
  EXPECT_EQ(ok("get_crossfade_secs"), 3.0);

  // An unknown mode is not an error: the setter answers null and "silence" is stored. The names
  // must match exactly, as the hyphenated and upper-case forms of auto_crossfade_break both fall
  // back.
  const std::pair<const char*, const char*> modes[] = {
      {"delay_then_auto_play", "delay_then_auto_play"},
      {"Silence", "silence"},
      {"auto_crossfade_break", "auto_crossfade_break"},
      {"auto-crossfade-break", "silence"},
      {"AUTO_CROSSFADE_BREAK", "silence"},
      {"", "silence"},
  };
  for (auto [sent, stored] : modes) {
    EXPECT_TRUE(ok("set_completion_mode", std::string(R"({"mode":")") + sent + "\"}").is_null());
    EXPECT_EQ(ok("get_completion_mode"), stored) << sent;
  }
  // The crossfade is held between 0 and 30 seconds: 45 becomes 30, -2 becomes 0, and 2.5 passes as
  // it is. These values are exact in binary, so comparing with EXPECT_EQ is sound.
  const std::pair<double, double> fades[] = {{45, 30}, {-2, 0}, {2.5, 2.5}, {30, 30}};
  for (auto [sent, stored] : fades) {
    ok("set_crossfade_secs", R"({"secs":)" + std::to_string(sent) + "}");
    EXPECT_EQ(ok("get_crossfade_secs"), stored) << sent;
  }
  // The delay has no such limits; a negative one is read back as it was sent.
  ok("set_auto_advance_delay", R"({"delaySecs":-5})");
  EXPECT_EQ(ok("get_auto_advance_delay"), -5.0);
}

TEST_F(AudioCommands, EachSetterSendsItsValueUnchanged) {
  struct Case {
    const char* name;
    const char* args;
    PlayerCommand sent;
  };
  // Values such as a volume of 1.7 or a tempo of 0.1 must arrive as given, so the setters do no
  // limiting of their own. The order of the last two rows matters: the null device comes last and
  // decides what the settings check after the loop finds.
  const Case cases[] = {
      {"audio_play_file", R"({"filePath":"/x/a.mp3"})",
       player::Play{app::PlayRequest{"/x/a.mp3", std::nullopt, 0.0, 0.0f, 1.0f, false}}},
      {"audio_pause", "{}", player::Pause{}},
      {"audio_resume", "{}", player::Resume{}},
      {"audio_set_volume", R"({"volume":1.7})", player::SetVolume{1.7f}},
      {"audio_set_vocals_volume", R"({"volume":0.25})", player::SetVocalsVolume{0.25f}},
      {"audio_set_vocals2_volume", R"({"volume":0.5})", player::SetVocals2Volume{0.5f}},
      {"audio_set_pitch", R"({"semitones":9.5})", player::SetPitch{9.5f}},
      {"audio_set_tempo", R"({"tempo":0.1})", player::SetTempo{0.1f}},
      {"audio_seek", R"({"position":83.5})", player::Seek{83.5}},
      {"audio_set_auto_advance", R"({"enabled":true})", player::SetAutoAdvance{true}},
      {"audio_set_output_device", R"({"device":"USB Out"})",
       player::SetOutputDevice{std::string("USB Out")}},
      {"audio_set_output_device", R"({"device":null})", player::SetOutputDevice{}},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(ok(c.name, c.args).is_null()) << c.name;
    // Taking the commands empties the channel, so each pass sees only what its own call sent.
    const auto commands = player_commands();
    ASSERT_EQ(commands.size(), 1u) << c.name;
    EXPECT_TRUE(commands[0] == c.sent) << c.name << " " << c.args;
  }
  // Choosing the null device is stored as an empty text, not as a missing key.
  EXPECT_EQ(setting("karaoke_output_device"), "");

  // With the channel closed, each setter reports the failed send, while a stop still answers as if
  // it had worked.
  audio().commands->close();
  for (const Case& c : cases)
    EXPECT_EQ(error(c.name, c.args), "sending on a closed channel") << c.name;
  EXPECT_TRUE(ok("audio_stop").is_null());
}

// With a crossfade of 0 the volume is left alone: no steps before the Stop and no level to restore
// after it.
TEST_F(AudioCommands, AStopWithoutAFadeIsOneStop) {
  set_crossfade(0);
  EXPECT_TRUE(ok("audio_stop").is_null());
  const auto commands = player_commands();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<player::Stop>(commands[0]));
}

TEST_F(AudioCommands, AStopWithAFadeSendsThirtyStepsThenStopThenTheVolumeBack) {
  *audio().volume->lock() = 0.8f;
  // The fade is cut into thirty steps, so 0.03 s / 30 gives 1 ms each.
  set_crossfade(0.03);  // steps of 1 ms
  EXPECT_TRUE(ok("audio_stop").is_null());
  // Reads while the fade is still sending. Steps that wait unread may merge, so the test asks for
  // at least three commands and a fitting curve, not for exactly thirty steps.
  const auto commands = take_while_fading(audio());
  ASSERT_TRUE(fades_done());
  // The steps down the curve, the last exactly 0, then the Stop and the old level.
  ASSERT_GE(commands.size(), 3u);
  const std::size_t n = commands.size();
  std::vector<float> steps;
  // The last two commands are the Stop and the restored level, so only those before them are
  // steps. Writing i + 2 < n avoids subtracting from an unsigned size.
  for (std::size_t i = 0; i + 2 < n; ++i) {
    const auto* step = std::get_if<player::SetVolume>(&commands[i]);
    ASSERT_NE(step, nullptr) << i;
    steps.push_back(step->volume);
  }
  EXPECT_TRUE(on_fade_curve(steps, 0.8f, true));
  EXPECT_EQ(steps.back(), 0.0f);
  EXPECT_TRUE(std::holds_alternative<player::Stop>(commands[n - 2]));
  EXPECT_TRUE(commands[n - 1] == PlayerCommand(player::SetVolume{0.8f}));

  // Unread, the steps fold into one: the player meets the end of the fade at once.
  EXPECT_TRUE(ok("audio_stop").is_null());
  // Nothing is read until the fade has ended, so all its steps merge into the final 0. The Stop
  // lies between that and the restored volume, which keeps those two apart and leaves three
  // commands.
  ASSERT_TRUE(fades_done());
  const auto folded = player_commands();
  ASSERT_EQ(folded.size(), 3u);
  EXPECT_TRUE(folded[0] == PlayerCommand(player::SetVolume{0.0f}));
  EXPECT_TRUE(std::holds_alternative<player::Stop>(folded[1]));
}

TEST_F(AudioCommands, TheOperatorsVolumeEndsARunningFade) {
  // 3 s over thirty steps is 100 ms each, which leaves time for the volume command to arrive in
  // mid-fade.
  set_crossfade(3.0);  // steps of 100 ms
  EXPECT_TRUE(ok("audio_stop").is_null());
  EXPECT_TRUE(ok("audio_set_volume", R"({"volume":0.4})").is_null());
  // Waiting for the fade thread to end comes first; otherwise a late step could still be sent
  // after the commands were read.
  ASSERT_TRUE(fades_done());
  const auto commands = player_commands();
  ASSERT_FALSE(commands.empty());
  // The fade may have sent a step before the change; nothing follows the operator's volume.
  EXPECT_TRUE(commands.back() == PlayerCommand(player::SetVolume{0.4f}));
  // A fade that is cut short must not stop the song either: the operator has taken the volume back
  // and playback goes on.
  for (const auto& c : commands) EXPECT_FALSE(std::holds_alternative<player::Stop>(c));
}

TEST_F(AudioCommands, ReadersAnswerTheSnapshotAndTheCdgPicture) {
  const auto info = ok("audio_get_info");
  // The reply keeps its fields in the order they were written, so this checks their order as well
  // as their names.
  std::vector<std::string> keys;
  for (auto it = info.begin(); it != info.end(); ++it) keys.push_back(it.key());
  EXPECT_THAT(keys, ::testing::ElementsAre(
                        "state", "position", "level_rms", "level_peak", "level_bands", "volume",
                        "vocals_volume", "vocals2_volume", "pitch", "tempo", "is_finished",
                        "has_cdg", "has_vocals", "has_vocals2", "cdg_duration", "auto_advance",
                        "song_completed", "last_error", "video_url", "silenced_blocks"));

  // Without a CDG player there is no picture, and the answer is null, not an error. The player put
  // in next holds 300 packets of 24 bytes, all zero.
  EXPECT_TRUE(ok("audio_get_cdg_frame").is_null());
  *audio().cdg_player.lock() = playback::CdgPlayer(playback::Bytes(24 * 300, 0));
  const auto frame = ok("audio_get_cdg_frame");
  ASSERT_TRUE(frame.is_string());
  EXPECT_EQ(frame.get<std::string>().rfind("/9j/", 0), 0u);  // a JPEG's first bytes
  // An unchanged screen keeps the last picture.
  EXPECT_EQ(ok("audio_get_cdg_frame"), frame);
}

// A device the catalog cannot keep still reaches the player, and why it was not kept is on
// stderr.
TEST_F(AudioCommands, ADeviceTheCatalogCannotKeepIsSentAndTheFailureLogged) {
  const std::filesystem::path not_a_database = root() / "not-a-database.db";
  // The unnamed stream closes at the end of the statement, so the text is on disk before the
  // database library opens the file.
  std::ofstream(not_a_database) << "plain text, no database header, long enough to be read";
  const std::filesystem::path refusing = root() / "refusing.db";
  {
    // The table has to exist before a trigger can be put on it, and the connection closes with
    // this block, before the command opens the file.
    auto conn = catalog::open_connection(refusing);
    ASSERT_TRUE(conn.has_value());
    ASSERT_TRUE(catalog::ensure_app_settings_table(*conn).has_value());
    // Any insert into the settings is aborted with this message, while opening and reading the
    // database still work. That makes the write itself the step that fails.
    conn->exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON app_settings BEGIN SELECT RAISE(ABORT, 'no "
        "settings here'); END");
  }
  // Three different points of failure: the file cannot be opened, its content is not a database,
  // and the write is refused.
  const std::pair<std::filesystem::path, const char*> cases[] = {
      {root() / "no-such-folder" / "catalog.db", "unable to open database file"},
      {not_a_database, "file is not a database"},
      {refusing, "no settings here"},
  };
  auto& db = *states().try_get<app::DbStateCell>();
  for (const auto& [path, reason] : cases) {
    SCOPED_TRACE(path.string());
    // The new path takes effect on the next call, so the command looks it up each time it runs.
    // The lock lasts only for this statement and is free again when the command needs it.
    db.lock()->db_path = path;
    ::testing::internal::CaptureStderr();
    // The call succeeds although nothing was saved: the failure goes to stderr and the device
    // still reaches the player.
    EXPECT_TRUE(ok("audio_set_output_device", R"({"device":"USB Out"})").is_null());
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(logged, ::testing::StartsWith("audio: the output device is not saved: "));
    EXPECT_THAT(logged, ::testing::HasSubstr(reason));
    const auto commands = player_commands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_TRUE(commands[0] == PlayerCommand{player::SetOutputDevice{std::string("USB Out")}});
  }
  // Puts the shared state back on the fixture's own database.
  db.lock()->db_path = db_path();
}

TEST_F(AudioCommands, DevicesAreListedFromTheMachinesAudioHost) {
  EXPECT_EQ(ok("audio_list_output_devices").dump(), "[]");
  playback::output::NullDeviceSpec a, b;
  a.name = "Speakers";
  b.name = "Headphones";
  auto devices = std::make_shared<app::AudioDevices>();
  // The host is handed "Speakers" before "Headphones" and the reply has them the other way round,
  // so the command sorts the names.
  devices->host = std::make_shared<playback::output::NullAudioHost>(
      std::vector<playback::output::NullDeviceSpec>{a, b}, 1);
  // The commands were registered before this host was put in, so the second listing also shows
  // that the devices are looked up at each call.
  states().manage(devices);
  EXPECT_EQ(ok("audio_list_output_devices").dump(), R"(["Headphones","Speakers"])");
}

}  // namespace
}  // namespace orv::reqtest
