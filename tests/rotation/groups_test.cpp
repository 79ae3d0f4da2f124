/*
 * Each test builds a line from the text notation, runs one group-song operation and compares the
 * rendered line or the error text with the expected one. The parser only fills in fields, so
 * parking, block forming and claim clearing seen in a result come from the operation under test.
 * Refusals go through a helper that also checks the line was left untouched. State that the
 * notation cannot express, such as recorded successors or a turn in progress, is set on the line
 * by hand or reached by starting a turn.
 */
#include "rotation/groups.hpp"

#include <gtest/gtest.h>

#include "rotation/line_fixture.hpp"
#include "rotation/pauses.hpp"
#include "rotation/singers.hpp"
#include "rotation/turns.hpp"

namespace orv::rotation {
namespace {

using testing::names;
using testing::parse_line;
using testing::refusal;
using testing::render;
using testing::rid;
using testing::sid;
using testing::song;
using W = GroupWait::Kind;

std::vector<Uuid> ids(std::initializer_list<const char*> who) {
  std::vector<Uuid> out;
  for (const char* n : who) out.push_back(sid(n));
  return out;
}

// The ids are copied into a vector that the lambda owns, because the array behind an
// initializer_list is gone once the calling expression ends. The result is a callable taking a
// Line, so it can be run directly or handed to refusal().
auto add(std::initializer_list<const char*> who, const char* token = "g") {
  std::vector<Uuid> members = ids(who);
  return
      [members, token](Line& l) { return add_group_song(l, members, song(token), std::nullopt); };
}

TEST(AddGroupSong, RefusalsInOrderOfPrecedence) {
  Line line = parse_line("Ada Ben Cy Dot Eve");
  const std::string size = "group songs need 2-4 distinct singers";
  EXPECT_EQ(refusal(line, add({})), size);
  EXPECT_EQ(refusal(line, add({"Ada"})), size);
  // Repeats are not collapsed: two distinct singers in a list of three are still refused.
  EXPECT_EQ(refusal(line, add({"Ada", "Ada", "Ben"})), size);
  EXPECT_EQ(refusal(line, add({"Ada", "Ben", "Cy", "Dot", "Eve"})), size);
  // Zed is unknown as well as repeated, and the size message wins, so the member list is checked
  // before anyone is looked up.
  EXPECT_EQ(refusal(line, add({"Zed", "Zed"})), size);
  EXPECT_EQ(refusal(line, add({"Ada", "Zed"})), "singer is not in the line");

  ASSERT_TRUE(add({"Ada", "Ben"})(line));
  const std::string dup = "that group already has a song queued \u2014 let them sing it first";
  // The pair is given in reverse with another token, so groups are matched by who is in them, not
  // by order or request id.
  EXPECT_EQ(refusal(line, add({"Ben", "Ada"}, "h")), dup);
}

TEST(AddGroupSong, SameMembersAgainOnlyAfterTheirBlockHasSung) {
  Line line = parse_line("Ada Ben Cy[c]");
  ASSERT_TRUE(add({"Ada", "Ben"})(line));
  EXPECT_EQ(render(line), "<g: Ada Ben> Cy[c]");
  EXPECT_EQ(refusal(line, add({"Ben", "Ada"}, "h")),
            "that group already has a song queued \u2014 let them sing it first");
  ASSERT_TRUE(start_next_turn(line));  // the block
  ASSERT_TRUE(complete_turn(line));
  EXPECT_TRUE(add({"Ben", "Ada"}, "h")(line));

  Line idle = parse_line("Cy | | <g: Ada Ben>");  // blocks in the idle list are not compared
  EXPECT_TRUE(add({"Ada", "Ben"}, "h")(idle));
}

// Seats follow the order of the call, not of the line. In the third case Cy is rearmost, so the
// block takes the place after Yul, yet it reads Cy Ada Ben. In the last case the paused Ada keeps
// the group pending, and each member holds a claim instead.
TEST(AddGroupSong, ReadyMembersFormABlockAtTheRearmostMembersPlace) {
  const struct {
    const char* line;
    std::initializer_list<const char*> members;
    const char* after;
  } cases[] = {
      {"Ada Xan Ben", {"Ada", "Ben"}, "Xan <g: Ada Ben>"},
      {"Ben Xan Ada", {"Ada", "Ben"}, "Xan <g: Ada Ben>"},
      {"Ada Xan Ben Yul Cy Zed", {"Cy", "Ada", "Ben"}, "Xan Yul <g: Cy Ada Ben> Zed"},
      {"Xan | Ada* | Ben", {"Ben", "Ada"}, "Xan | Ada*[g] Ben[g] ; g(Ben Ada)"},
  };
  for (const auto& c : cases) {
    Line line = parse_line(c.line);
    auto r = add(c.members)(line);
    ASSERT_TRUE(r) << c.line;
    EXPECT_EQ(*r, rid("g"));
    EXPECT_EQ(render(line), c.after) << c.line;
  }
}

// Both pockets hold a song, so the group stays pending. The strikes are therefore cleared on
// adding, not when a block forms.
TEST(AddGroupSong, ClearsStrikesOfEveryMember) {
  Line line = parse_line("Ada![a] Ben#2[b]");
  ASSERT_TRUE(add({"Ada", "Ben"})(line));
  EXPECT_EQ(render(line), "Ada[a g] Ben[b g] ; g(Ada Ben)");
}

TEST(PendingGroupWaits, ReasonsMemberByMember) {
  // The line is used as parsed. Hal's claim is first in the pocket, so no songs are counted for
  // Hal, while Ada has one song ahead of g1. Gus stands nowhere in the line, which is why that
  // reason carries an empty name.
  Line line = parse_line(
      "Hal[g2 s] Ada[a g1] Ben*[g1] <h: Cy Dot> Eve[e g2] | | Fay ;"
      " g1(Ada Ben Cy Gus) g2(Eve Fay Hal)");
  // The notation has no sign for these two fields. Eve is listed here too, but with a song still
  // ahead of the claim only SongsFirst is reported. Hal gets two reasons, so one member can appear
  // more than once.
  line.group_solo_turns = {sid("Eve"), sid("Hal")};
  line.in_progress = Turn{TurnKind::solo(), song("x"), {sid("Hal")}};
  const std::vector<GroupWait> g1 = {{W::SongsFirst, sid("Ada"), "Ada", 1},
                                     {W::Paused, sid("Ben"), "Ben"},
                                     {W::InAnotherGroup, sid("Cy"), "Cy"},
                                     {W::LeftLine, sid("Gus"), ""}};
  const std::vector<GroupWait> g2 = {{W::SongsFirst, sid("Eve"), "Eve", 1},
                                     {W::InAnotherGroup, sid("Fay"), "Fay"},
                                     {W::SoloTurnThisRound, sid("Hal"), "Hal"},
                                     {W::SingingNow, sid("Hal"), "Hal"}};
  EXPECT_EQ(pending_group_waits(line, line.pending_groups[0]), g1);
  EXPECT_EQ(pending_group_waits(line, line.pending_groups[1]), g2);

  // A claim missing from an empty pocket still counts one song first.
  Line missing = parse_line("Ada Ben[g] ; g(Ada Ben)");
  EXPECT_EQ(pending_group_waits(missing, missing.pending_groups[0]),
            (std::vector<GroupWait>{{W::SongsFirst, sid("Ada"), "Ada", 1}}));
}

TEST(NormaliseLine, GroupWaitsForASoloSongThenFormsWhenItIsSung) {
  Line line = parse_line("Ada[a] Ben");
  ASSERT_TRUE(add({"Ada", "Ben"})(line));
  EXPECT_EQ(render(line), "Ada[a g] | Ben[g] ; g(Ada Ben)");  // Ben is parked, unpaused
  // at() throws if Ben has no record, so this checks that one exists and is empty: nobody stood
  // behind Ben when the parking happened.
  EXPECT_TRUE(line.waiting_successors.at(sid("Ben")).empty());
  EXPECT_EQ(pending_group_waits(line, line.pending_groups[0]),
            (std::vector<GroupWait>{{W::SongsFirst, sid("Ada"), "Ada", 1}}));
  // Singing "a" leaves the claim at the head of Ada's pocket. Both members are then ready, and
  // completing the turn forms the block without a further call.
  ASSERT_TRUE(start_next_turn(line));
  ASSERT_TRUE(complete_turn(line));
  EXPECT_EQ(render(line), "<g: Ada^1 Ben>");
}

TEST(NormaliseLine, BlockFormsBehindTheRearmostMemberLeftInTheLine) {
  Line line = parse_line("Ada Ben[b] Cy[c] Dot[d]");
  ASSERT_TRUE(add({"Ada", "Cy"})(line));
  EXPECT_EQ(render(line), "Ben[b] Cy[c g] Dot[d] | Ada[g] ; g(Ada Cy)");
  // Ada's record lists everyone who stood behind, in line order, including Cy from the same group.
  EXPECT_EQ(names(line, line.waiting_successors.at(sid("Ada"))), "Ben Cy Dot");
  for (int turn = 0; turn < 2; ++turn) {  // Ben, then Cy's solo song
    ASSERT_TRUE(start_next_turn(line));
    ASSERT_TRUE(complete_turn(line));
  }
  // Ben sings turn 1 and Cy turn 2. The block stands where Cy ended up, behind Ben; Ada's old
  // place in front of Ben plays no part.
  EXPECT_EQ(render(line), "Dot[d] Ben'^1 <g: Ada Cy'^2>");
}

TEST(NormaliseLine, BlockOfParkedMembersGoesToTheEnd) {
  // Cancelling h takes the claim in front of g out of Ada's pocket. Both members of g are then
  // ready, but neither stands in the slots, so there is no member's place to use.
  Line line = parse_line("Xan[x] Cy[c h] | Ada[h g] Ben[g] ; h(Ada Cy) g(Ada Ben)");
  ASSERT_TRUE(cancel_group_song(line, rid("h")));
  EXPECT_EQ(render(line), "Xan[x] Cy[c] <g: Ada Ben>");
}

TEST(NormaliseLine, ParkedSingerWithASoloSongGetsTheirPlaceBack) {
  const struct {
    const char* line;
    std::initializer_list<const char*> successors;
    bool turn;
    const char* after;
  } cases[] = {
      // In front of the first recorded successor whose slot still has someone to sing.
      {"Ben' Cy Dot Eve[e g] | Ada[g]",
       {"Ben", "Cy", "Dot"},
       false,
       "Ben' Ada[g a] Cy Dot Eve[e g]"},
      // No successor qualifies: in front of the first slot where everyone has sung.
      {"Cy Ben' Dot' Eve[e g] | Ada[g]", {"Ben"}, false, "Cy Ada[g a] Ben' Dot' Eve[e g]"},
      // Sung this lap already: to the end.
      {"Ben Cy Eve[e g] | Ada'[g]", {"Ben"}, false, "Ben Cy Eve[e g] Ada'[g a]"},
      // Nothing recorded: like a singer back from a pause.
      {"Ben Cy Dot Eve[e g] | Ada[g]", {}, false, "Ben Cy Ada[g a] Dot Eve[e g]"},
  };
  for (const auto& c : cases) {
    // Eve's song "e" comes before the claim, which keeps g pending in every case, so Ada returns
    // as a lone seat with the new song behind the claim.
    Line line = parse_line(std::string(c.line) + " ; g(Ada Eve)");
    if (c.successors.size()) line.waiting_successors[sid("Ada")] = ids(c.successors);
    ASSERT_TRUE(requeue_song(line, sid("Ada"), song("a"))) << c.line;
    EXPECT_EQ(render(line), std::string(c.after) + " ; g(Ada Eve)") << c.line;
    EXPECT_FALSE(line.waiting_successors.contains(sid("Ada")));
  }

  // While a turn is being sung, the way back never passes the performing slot.
  Line line = parse_line("Ben[b] Cy' Eve[e g] ; g(Ada Eve)");
  // Ada enters through the slots so that normalise_line does the parking itself.
  line.slots.push_back(parse_line("Ada[g]").slots[0]);
  normalise_line(line);  // Ada is parked behind nobody
  ASSERT_TRUE(start_next_turn(line));
  line.waiting_successors[sid("Ada")] = ids({"Ben"});
  line.slots[0].lone()->had_turn_this_lap = true;  // only Ben qualifies, and he is on stage
  ASSERT_TRUE(requeue_song(line, sid("Ada"), song("a")));
  // Ada lands right behind Ben, not at the head. Song "b" has already left Ben's pocket because
  // the turn was started.
  EXPECT_EQ(render(line), "Ben' Ada[g a] Cy' Eve[e g] ; g(Ada Eve)");
}

TEST(LeaveGroupSong, FromABlockAndFromAPendingGroup) {
  Line block = parse_line("Xan Yul Zed <g: Ada[a] Ben> Cy");
  // One seat cannot stay a block, so g becomes Ada's solo song, ahead of "a", and Ben stands right
  // behind.
  ASSERT_TRUE(leave_group_song(block, rid("g"), sid("Ben")));
  EXPECT_EQ(render(block), "Xan Yul Zed Ada[g a] Ben Cy");

  Line three = parse_line("| Xan* <g: Ada Ben Cy>");
  // Two members remain, so the block survives and Ada follows it, still inside the pause queue.
  ASSERT_TRUE(leave_group_song(three, rid("g"), sid("Ada")));
  EXPECT_EQ(render(three), "| Xan* <g: Ben Cy> Ada");

  Line pending = parse_line("Ada[a g] Ben[b g] ; g(Ada Ben)");
  ASSERT_TRUE(leave_group_song(pending, rid("g"), sid("Ada")));
  EXPECT_EQ(render(pending), "Ada[a] Ben[b g]");  // Ben's claim is now a solo song
}

TEST(CancelGroupSong, SplitsBlocksAndClearsClaims) {
  // Unlike leaving, cancelling hands the song to nobody. The seats stay in place, in order, with
  // their paused flags.
  Line block = parse_line("| Xan* Yul* <g: Ada* Ben* Cy*> Zed*");
  ASSERT_TRUE(cancel_group_song(block, rid("g")));
  EXPECT_EQ(render(block), "| Xan* Yul* Ada* Ben* Cy* Zed*");

  Line pending = parse_line("Ada[a g] Ben[b g] | Cy*[g] | Dot[g] ; g(Ada Ben Cy Dot)");
  ASSERT_TRUE(cancel_group_song(pending, rid("g")));
  EXPECT_EQ(render(pending), "Ada[a] Ben[b] | Cy* | Dot[g]");  // idle pockets are not touched
}

TEST(LeaveAndCancel, Refusals) {
  Line line = parse_line("<g: Ada Ben> Cy[c h] Dot[d h] ; h(Cy Dot)");
  ASSERT_TRUE(start_next_turn(line));
  const Uuid g = rid("g");
  EXPECT_EQ(refusal(line, [&](Line& l) { return leave_group_song(l, g, sid("Ben")); }),
            "a turn is already in progress");
  EXPECT_EQ(refusal(line, [&](Line& l) { return cancel_group_song(l, g); }),
            "a turn is already in progress");
  // Ada does stand in the line, but is not a member of h; the same message covers both situations.
  EXPECT_EQ(refusal(line, [&](Line& l) { return leave_group_song(l, rid("h"), sid("Ada")); }),
            "singer is not in the line");
  EXPECT_EQ(refusal(line, [&](Line& l) { return leave_group_song(l, rid("q"), sid("Ada")); }),
            "unknown group song");
  EXPECT_EQ(refusal(line, [&](Line& l) { return cancel_group_song(l, rid("q")); }),
            "unknown group song");

  Line block = parse_line("Cy <g: Ada Ben>");
  EXPECT_EQ(refusal(block, [&](Line& l) { return leave_group_song(l, g, sid("Cy")); }),
            "singer is not in the line");
}

TEST(GroupSongIds, PendingThenLineBlocksThenPauseQueueBlocks) {
  // Block d sits in the idle section and is left out of the expected list.
  Line line = parse_line("Ada[a p] <b: Ben Cy> | <c: Dot* Eve> | <d: Fay Gus> ; p(Ada Hal)");
  EXPECT_EQ(group_song_ids(line), (std::vector<Uuid>{rid("p"), rid("b"), rid("c")}));
}

}  // namespace
}  // namespace orv::rotation
