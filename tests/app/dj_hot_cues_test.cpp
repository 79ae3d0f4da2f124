// Hot cues: four per file, set from a deck's position, cleared, jumped to and listed.
#include <gtest/gtest.h>

#include "app/dj_fixture.hpp"

namespace orv::testing {
namespace {

using namespace std::chrono_literals;

using nlohmann::ordered_json;

// Follows a cue from a deck's position into the stored list and back to the deck. Setting,
// clearing and jumping need a running engine, while the list is looked up by file path and works
// without one. Positions come from seek(), and the list is compared with JSON text built by cue().
class DjHotCues : public DjFixture {
 protected:
  std::string args(int deck, int slot) {
    return ordered_json{{"deck", deck}, {"slot", slot}}.dump();
  }
  ordered_json cues_of(const std::string& path) {
    return ok("dj_get_cues", ordered_json{{"filepath", path}}.dump());
  }
  // Keys are added in the order the commands answer them, because ordered_json keeps that order
  // and the comparison is on dumped text.
  static std::string cue(const std::string& path, int slot, double secs) {
    ordered_json j;
    j["filepath"] = path;
    j["slot"] = slot;
    j["position_secs"] = secs;
    j["label"] = "";
    return j.dump();
  }
  // The posted seek takes effect only when a block is rendered; without it the next cue would be
  // set at the old position.
  void seek(double secs) {
    ASSERT_TRUE(app::dj_send_deck_command(dj(), 0, dj::cmd::Seek{secs}));
    render();
  }
};

TEST_F(DjHotCues, WithoutAnEngineOnlyTheListWorks) {
  EXPECT_EQ(error("dj_set_cue", args(0, 0)), "DJ engine is not running");
  EXPECT_EQ(error("dj_clear_cue", args(0, 0)), "DJ engine is not running");
  EXPECT_EQ(error("dj_jump_cue", args(0, 0)), "DJ engine is not running");
  EXPECT_EQ(cues_of("/music/none.wav"), ordered_json::array());

  // Range errors appear though no engine runs, so the indexes are checked before the engine.
  EXPECT_EQ(error("dj_set_cue", args(2, 0)), "invalid deck index: 2 (must be 0 or 1)");
  EXPECT_EQ(error("dj_jump_cue", args(0, 4)), "invalid cue slot: 4 (must be 0..=3)");
  start_engine();
  // Deck 1 and slot 3 are the highest valid values, so only the missing track is left to refuse.
  EXPECT_EQ(error("dj_set_cue", args(1, 3)), "No track loaded on this deck");
}

TEST_F(DjHotCues, SetReplaceClearJumpAndList) {
  const auto path =
      write_wav("Cue Track.wav", dj::testing::stereo_sine(440, 0.2, 48000, 4.0), 48000);
  ok("dj_load_track", ordered_json{{"deck", 0}, {"filepath", path}}.dump());
  // The analysis of the new file posts to the deck too; let it land before counting posts.
  ASSERT_TRUE(wait_until([&] { return !events_named("dj-analysis-ready").empty(); }, 20s));
  render();

  seek(1.5);
  EXPECT_EQ(ok("dj_set_cue", args(0, 2)).dump(), cue(path, 2, 1.5));
  // Slot 2 moves from 1.5 to 0.5 seconds. Slot 0 is filled last yet listed first, so the list does
  // not follow the order of setting.
  seek(0.5);
  ok("dj_set_cue", args(0, 2));
  seek(3.0);
  ok("dj_set_cue", args(0, 3));
  seek(0.25);
  ok("dj_set_cue", args(0, 0));

  const ordered_json listed = cues_of(path);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0]["slot"], 0);
  EXPECT_EQ(listed[1].dump(), cue(path, 2, 0.5)) << "replaced whole";
  EXPECT_EQ(listed[2]["slot"], 3);

  EXPECT_EQ(ok("dj_clear_cue", args(0, 3)), path);
  EXPECT_EQ(ok("dj_clear_cue", args(0, 1)), path) << "an empty slot is no error";
  EXPECT_EQ(cues_of(path).size(), 2u);

  EXPECT_EQ(error("dj_jump_cue", args(0, 1)), "Cue slot is empty");
  // The refused jump posted nothing; the valid one below leaves one command waiting until the next
  // pull.
  EXPECT_EQ(pending_commands(), 0u);
  EXPECT_EQ(ok("dj_jump_cue", args(0, 2)), nullptr);
  EXPECT_EQ(pending_commands(), 1u);
  // The deck stood at 0.25 after the last seek, so 0.5 proves that the jump used slot 2's replaced
  // position.
  EXPECT_EQ(rendered().decks[0].position_secs, 0.5);
}

}  // namespace
}  // namespace orv::testing
