/*
 * Covers the two ways a singer gets into the rotation: being added by name, and having a song
 * queued for them. Adding looks for the folded name among all known singers before creating
 * anyone, and a new singer is placed by the join policy. Requeueing works on a known singer id,
 * brings an idle singer back and may note that a parked group member is owed a solo turn.
 */
#include "rotation/singers.hpp"

#include <gtest/gtest.h>

#include "rotation/line_fixture.hpp"
#include "rotation/turns.hpp"

namespace orv::rotation {
namespace {

using testing::parse_line;
using testing::refusal;
using testing::render;
using testing::sid;
using testing::song;

TEST(AddSingerEntry, FindsPresentSingersByFoldedName) {
  const struct {
    const char* line;
    // True for a singer in the line or in the pause queue, false for one who is known but idle.
    bool already_in_line;
  } cases[] = {{"Ben | ann", true}, {"ann Ben", true}, {"Ben | | ann", false}};
  for (const auto& c : cases) {
    Line line = parse_line(c.line);
    const Line before = line;
    // The spaces, the tab and the capital must all be ignored for this to match "ann".
    const AddedSinger added = add_singer_entry(line, "  Ann\t");
    EXPECT_EQ(added.singer, sid("ann")) << c.line;
    EXPECT_EQ(added.already_in_line, c.already_in_line) << c.line;
    EXPECT_FALSE(added.created);
    EXPECT_EQ(line, before) << c.line;  // an idle singer stays idle
  }
}

TEST(AddSingerEntry, NewSingerJoinsWhereThePolicyPutsNewcomers) {
  Line line = parse_line("Ada' Ben Cy'");
  line.join_policy = JoinPolicy::EndOfLap;
  line.incoming_reservations["t"] = {"dot"};
  const AddedSinger added = add_singer_entry(line, " Dot ");
  EXPECT_TRUE(added.created);
  EXPECT_FALSE(added.already_in_line);
  EXPECT_EQ(added.singer.version(), 4);
  // With EndOfLap the newcomer goes behind Ben, the last singer still to sing this lap, and ahead
  // of Cy, who has already sung.
  EXPECT_EQ(render(line), "Ada' Ben Dot Cy'");
  EXPECT_EQ(line.slots[2].lone()->singer, added.singer);
  // The name reserved under "t" had no singer until now, and creating Dot binds it to the new id.
  EXPECT_EQ(line.incoming_identities.at("t").at("dot"), added.singer);
}

TEST(RequeueSong, QueuesAtTheBackAndClearsStrikes) {
  Line line = parse_line("Ada![a] | | Ben#1[b]");
  ASSERT_TRUE(requeue_song(line, sid("Ada"), song("c")));
  ASSERT_TRUE(requeue_song(line, sid("Ben"), song("d")));  // idle: brought back first
  // The new song goes behind the ones already queued, and the marks ! and #1 are gone from both
  // singers.
  EXPECT_EQ(render(line), "Ada[a c] Ben[b d]");
  EXPECT_EQ(refusal(line, [](Line& l) { return requeue_song(l, sid("Zed"), song("x")); }),
            "singer is not in the line");
}

TEST(RequeueSong, ParkedMemberIsOwedASoloTurnOnceTheLapIsUnderWay) {
  const struct {
    const char* line;
    bool owed;
  } cases[] = {
      {"Ben Cy[c g] | Ada[g]", false},    // nobody has sung this lap yet
      {"Ben' Cy[c g] | Ada[g]", true},    // the lap is under way
      {"Ben' Cy[c g] | Ada'[g]", false},  // Ada has sung this lap already
      {"Ben' Cy[c g] | Ada*[g]", false},  // paused, not set aside
  };
  for (const auto& c : cases) {
    // Ada starts with nothing but her claim on g, which cannot be sung yet because Cy has c queued
    // ahead of his own. A solo turn is owed only if somebody has sung this lap, Ada has not, and
    // she is parked without being paused.
    Line line = parse_line(std::string(c.line) + " ; g(Ada Cy)");
    ASSERT_TRUE(requeue_song(line, sid("Ada"), song("a"))) << c.line;
    EXPECT_EQ(line.group_solo_turns.contains(sid("Ada")), c.owed) << c.line;
  }
}

}  // namespace
}  // namespace orv::rotation
