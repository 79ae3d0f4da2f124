// Choosing the DJ master and headphone cue devices: stored in the settings table, read back,
// and applied at once to a running engine.
#include <gtest/gtest.h>

#include "app/commands/settings.hpp"
#include "app/dj/dj_settings.hpp"
#include "app/dj_fixture.hpp"

namespace orv::testing {
namespace {

using namespace std::chrono_literals;

using nlohmann::ordered_json;

// Sends device choices through ok() and error(), then looks where a choice shows: the settings
// table, the engine and its rendered snapshot, and the streams open on the null audio host.
// Without an engine a setter only stores, while with one running it also replaces the engine.
// Failures take two paths: a missing output fails the command and leaves no engine, but a missing
// cue lets the command succeed and shows up in the snapshot and an event. The key lock setting is
// checked across a stop and a fresh start.
class DjDevices : public DjFixture {};

TEST_F(DjDevices, SettersStoreWhatTheInterfaceSentAndGettersReadItBack) {
  EXPECT_EQ(ok("dj_get_output_device"), nullptr);
  EXPECT_EQ(ok("dj_set_output_device", R"({"device":"Karaoke"})"), nullptr);
  EXPECT_EQ(ok("dj_get_output_device"), "Karaoke");
  EXPECT_EQ(ok("dj_set_output_device", R"({"device":null})"), nullptr);
  EXPECT_EQ(app::read_device_setting(db(), "dj_output_device"), std::nullopt);
  EXPECT_EQ(ok("dj_get_output_device"), nullptr) << "stored as the empty text, read as none";

  EXPECT_EQ(ok("dj_set_cue_device", R"({"device":"Phones"})"), nullptr);
  EXPECT_EQ(ok("dj_get_cue_device"), "Phones");
  EXPECT_EQ(ok("dj_set_cue_device", R"({"device":""})"), nullptr) << "nothing to compare";
  EXPECT_EQ(ok("dj_get_cue_device"), nullptr);
  EXPECT_EQ(host().open_stream_count(kPhones), 0u) << "no engine runs: no device was opened";
}

TEST_F(DjDevices, ACueDeviceSharingAnOutputIsRefusedBeforeAnythingIsSaved) {
  set_setting("karaoke_output_device", "Karaoke");
  set_setting("dj_cue_device", "Phones");
  // The comparison ignores case and surrounding spaces, so " KARAOKE  " collides with the stored
  // "Karaoke", while the message quotes the name just as it was sent.
  EXPECT_EQ(error("dj_set_cue_device", R"({"device":" KARAOKE  "})"),
            "\" KARAOKE  \" is already the karaoke or Lullmix output — the headphone cue needs "
            "its own device.");
  // The DJ output counts as taken too, so a cue name is held against both stored outputs.
  set_setting("dj_output_device", "Speakers");
  EXPECT_EQ(error("dj_set_cue_device", R"({"device":"speakers"})"),
            "\"speakers\" is already the karaoke or Lullmix output — the headphone cue needs its "
            "own device.");
  // "Phones" was stored before both refusals and must survive them.
  EXPECT_EQ(ok("dj_get_cue_device"), "Phones");
}

TEST_F(DjDevices, ChangingADeviceRestartsARunningEngineOnIt) {
  start_engine();
  const auto before = engine();
  EXPECT_EQ(ok("dj_set_cue_device", R"({"device":"Phones"})"), nullptr);
  ASSERT_TRUE(engine());
  EXPECT_NE(engine(), before);
  EXPECT_TRUE(rendered().cue.active);
  EXPECT_EQ(host().open_stream_count(kPhones), 1u);

  EXPECT_EQ(ok("dj_set_output_device", R"({"device":"Karaoke"})"), nullptr);
  // The old stream has to close, not merely gain a neighbour: Speakers, opened as the default,
  // drops from 1 to 0 while Karaoke rises to 1.
  EXPECT_EQ(host().open_stream_count(kSpeakers), 0u);
  EXPECT_EQ(host().open_stream_count(kKaraoke), 1u);
}

TEST_F(DjDevices, ARestartOnAMissingDeviceKeepsTheSettingAndTellsTheInterface) {
  start_engine();
  // Saving comes before the restart, so a failed start does not undo the choice: the getter below
  // still answers "Gone" although no engine is left.
  EXPECT_EQ(error("dj_set_output_device", R"({"device":"Gone"})"),
            "Saved, but the DJ engine could not start on that device: output device not found: "
            "Gone");
  EXPECT_FALSE(engine());
  EXPECT_EQ(ok("dj_get_output_device"), "Gone");
  const auto errors = events_named("dj-engine-error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].dump(), R"({"message":"output device not found: Gone"})");
}

// Key lock's stretch engine is a setting read at the engine's start: "finer" asks for the costlier
// engine, anything else (or nothing) gives the standard one.
TEST_F(DjDevices, TheKeylockEngineSettingChoosesTheStretcherAtTheStart) {
  EXPECT_EQ(app::keylock_engine_from_setting(std::nullopt), dj::StretchEngine::Standard);
  EXPECT_EQ(app::keylock_engine_from_setting("standard"), dj::StretchEngine::Standard);
  // A shared beginning is not enough to match "finer", whereas the spaces around the next value
  // are ignored.
  EXPECT_EQ(app::keylock_engine_from_setting("Finest"), dj::StretchEngine::Standard);
  EXPECT_EQ(app::keylock_engine_from_setting(" finer "), dj::StretchEngine::Finer);

  EXPECT_TRUE(app::is_app_setting_key("dj_keylock_engine"));  // set_app_setting takes it

  start_engine();
  EXPECT_EQ(rendered().keylock_engine, dj::StretchEngine::Standard);
  set_setting("dj_keylock_engine", "finer");
  EXPECT_EQ(rendered().keylock_engine, dj::StretchEngine::Standard) << "read at the start only";
  // A start reuses a running engine, so without this stop the new value would not be read.
  EXPECT_EQ(ok("dj_stop"), nullptr);
  start_engine();
  EXPECT_EQ(rendered().keylock_engine, dj::StretchEngine::Finer);
  EXPECT_EQ(engine()->keylock_engine, dj::StretchEngine::Finer);
}

TEST_F(DjDevices, AMissingCueDeviceLeavesTheEngineWithoutCueAndSaysSoOnce) {
  start_engine();
  EXPECT_EQ(ok("dj_set_cue_device", R"({"device":"Nowhere"})"), nullptr);
  const auto s = rendered();
  // The pair tells a cue that failed to open (configured but not active) from one that was not
  // asked for, where configured is false as well.
  EXPECT_TRUE(s.cue.configured);
  EXPECT_FALSE(s.cue.active);
  ASSERT_TRUE(s.cue.error);
  EXPECT_EQ(*s.cue.error, "output device not found: Nowhere");
  ASSERT_TRUE(wait_until([&] { return !events_named("dj-cue-error").empty(); }, 20s));
  // Several emitter passes later the text has still been reported once.
  const auto states = events_named("dj-state").size();
  // Counting on from the present number of events ties the wait to the emitter's own progress, so
  // a repeated error would have had its chance to arrive before the count below.
  ASSERT_TRUE(wait_until([&] { return events_named("dj-state").size() >= states + 2; }, 20s));
  const auto errors = events_named("dj-cue-error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].dump(), R"({"message":"output device not found: Nowhere"})");
}

}  // namespace
}  // namespace orv::testing
