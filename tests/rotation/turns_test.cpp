/*
 * Follows turns through their whole life: start_next_turn picks a performer and takes the song off
 * the queue, then complete_turn or return_turn ends the turn, and set_turn_extras can change who
 * is on stage in between. The turn under way is held in the line's in_progress, so a second start
 * is refused until it is ended, and next_up answers with it. The tests chain these calls on one
 * Line and compare its rendered text, where a quote mark shows who has sung this lap and ^n the
 * number of the last completed turn.
 */
#include "rotation/turns.hpp"

#include <gtest/gtest.h>

#include "rotation/line_fixture.hpp"

namespace orv::rotation {
namespace {

using testing::names;
using testing::parse_line;
using testing::refusal;
using testing::render;
using testing::rid;
using testing::sid;
using testing::turn_text;

// Returns "error" instead of reading a failed result, so that a refused start fails the test
// without undefined behaviour.
std::string start(Line& line) {
  auto r = start_next_turn(line);
  EXPECT_TRUE(r.has_value());
  return r ? turn_text(line, r->turn) : "error";
}

TEST(StartNextTurn, NothingToSingStrikesNobody) {
  // Ada has no song and Ben is paused, so nobody can sing. The whole line must then stay as it
  // was: Ada gets no strike and Ben is not moved aside.
  Line line = parse_line("Ada | Ben*[b]");
  const Line before = line;
  auto r = start_next_turn(line);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->turn);
  EXPECT_TRUE(r->skips.empty());
  EXPECT_EQ(line, before);
}

TEST(StartNextTurn, NoShowIsFlaggedThenRemoved) {
  Line line = parse_line("Ada Ben[b1 b2]");
  auto first = start_next_turn(line);
  ASSERT_TRUE(first);
  EXPECT_EQ(turn_text(line, first->turn), "Ben:b1");
  ASSERT_EQ(first->skips.size(), 1u);
  EXPECT_EQ(first->skips[0], (LineSkip{LineSkip::Kind::Flagged, sid("Ada"), "Ada"}));
  // Ada is passed over, flagged and sent to the back as if she had sung this lap. Song b1 has
  // already left Ben's queue, because the turn holds it now.
  EXPECT_EQ(render(line), "Ben[b2] Ada'!");

  ASSERT_TRUE(complete_turn(line));
  // With Ben done everybody has sung, so the lap marks are cleared, but Ada's ! outlives the lap.
  // That is why the next start removes her instead of flagging her again.
  EXPECT_EQ(render(line), "Ada! Ben^1[b2]");  // the lap ended with Ben

  auto second = start_next_turn(line);
  ASSERT_TRUE(second);
  EXPECT_EQ(turn_text(line, second->turn), "Ben:b2");
  ASSERT_EQ(second->skips.size(), 1u);
  EXPECT_EQ(second->skips[0].kind, LineSkip::Kind::Removed);
  EXPECT_EQ(render(line), "Ben^1");
}

TEST(StartNextTurn, SingerWithOnlyGroupClaimsIsSetAsideAndReported) {
  // Ada cannot sing g, since Cy still has c ahead of his claim, and she has no song of her own to
  // sing meanwhile.
  Line line = parse_line("Ada[g] Ben[b] Cy[c g] ; g(Ada Cy)");
  auto r = start_next_turn(line);
  ASSERT_TRUE(r);
  EXPECT_EQ(turn_text(line, r->turn), "Ben:b");
  EXPECT_EQ(names(line, r->moved_to_pause_queue), "Ada");
  EXPECT_EQ(render(line), "Ben Cy[c g] | Ada[g] ; g(Ada Cy)");
  // She stands in the pause queue without being paused, which sets her apart from a singer who
  // asked for a break.
  EXPECT_FALSE(line.pause_queue[0].lone()->paused);
  // Those who stood behind her are kept in order under her id.
  EXPECT_EQ(names(line, line.waiting_successors.at(sid("Ada"))), "Ben Cy");
  EXPECT_TRUE(line.group_solo_turns.contains(sid("Cy")));  // owed a solo turn first
}

TEST(StartNextTurn, PausedHeadIsSidelined) {
  Line line = parse_line("Ada*[a] Ben[b]");
  auto r = start_next_turn(line);
  ASSERT_TRUE(r);
  EXPECT_EQ(turn_text(line, r->turn), "Ben:b");
  EXPECT_EQ(names(line, r->moved_to_pause_queue), "Ada");
  // Unlike a no-show, a paused singer gets no strike and keeps both the song and the pause mark.
  EXPECT_EQ(render(line), "Ben | Ada*[a]");
}

TEST(StartNextTurn, SoloSongBehindAClaimIsSungAndReturnedToTheFront) {
  Line line = parse_line("Ada[g a] Cy[c g] ; g(Ada Cy)");
  // The claim on g stands first but is passed over, because Cy has c to sing before it.
  EXPECT_EQ(start(line), "Ada:a");
  EXPECT_EQ(render(line), "Ada[g] Cy[c g] ; g(Ada Cy)");
  ASSERT_TRUE(return_turn(line));
  EXPECT_FALSE(line.in_progress);
  // The returned song goes to the very front, ahead of the claim it stood behind before: [g a]
  // becomes [a g].
  EXPECT_EQ(render(line), "Ada[a g] Cy[c g] ; g(Ada Cy)");
}

TEST(StartNextTurn, BlockSingsAsAGroupTurnPastPausedBlocksAndNoShows) {
  Line line = parse_line("Ada* Ben Fay <g: Cy Dot*> <h: Eve Gus>");
  auto r = start_next_turn(line);
  ASSERT_TRUE(r);
  EXPECT_EQ(turn_text(line, r->turn), "Eve+Gus:h");
  EXPECT_EQ(r->turn->kind, TurnKind::group(rid("h")));
  EXPECT_EQ(names(line, r->moved_to_pause_queue), "Ada");
  ASSERT_EQ(r->skips.size(), 2u);
  EXPECT_EQ(r->skips[1], (LineSkip{LineSkip::Kind::Flagged, sid("Fay"), "Fay"}));
  // Four slots are passed on the way to h. Ada is paused and goes to the pause queue, Ben and Fay
  // have no songs and go to the back with a strike, and g has a paused member, so it keeps its
  // place among those still to sing. The block on stage is moved to the front of the line.
  EXPECT_EQ(render(line), "<h: Eve Gus> <g: Cy Dot*> Ben'! Fay'! | Ada*");
  EXPECT_EQ(refusal(line, [](Line& l) { return start_next_turn(l); }),
            "a turn is already in progress");
}

TEST(NextUp, PreviewsWithoutChangingTheLine) {
  Line line = parse_line("Ada Ben*[b] Cy[g c] Dot[g] ; g(Cy Dot)");
  const Line before = line;
  // Ada has no song and Ben is paused, so both are passed over, but a preview gives no strikes and
  // moves nobody.
  EXPECT_EQ(turn_text(line, next_up(line)), "Cy:c");
  EXPECT_EQ(line, before);
  EXPECT_EQ(turn_text(line, next_up(parse_line("Ada Ben*[b]"))), "-");

  Line sung = parse_line("Ada[a] Ben[b]");
  ASSERT_TRUE(start_next_turn(sung));
  // Ada's queue is already empty here, so the answer comes from the turn in progress and not from
  // a search that would find Ben.
  EXPECT_EQ(turn_text(sung, next_up(sung)), "Ada:a");  // the turn in progress
}

TEST(CompleteTurn, GuestTaxReseatsTheGuests) {
  const struct {
    const char* block;
    int tax;
    const char* expected;
  } cases[] = {
      {"<g: Gus Hal Ivy>", 50, "A B C Hal'^1 Ivy'^1 D E Gus'^1"},
      {"<g: Gus Hal Ivy>", 100, "A B C D E Gus'^1 Hal'^1 Ivy'^1"},
      {"<g: Gus Hal Ivy>", 0, "Hal'^1 Ivy'^1 A B C D E Gus'^1"},
      {"<g/Band: Gus Hal Ivy>", 0, "A B C D E Gus'^1 Hal'^1 Ivy'^1"},
  };
  for (const auto& c : cases) {
    Line line = parse_line(std::string(c.block) + " A B C D E");
    line.guest_tax = static_cast<std::uint8_t>(c.tax);
    ASSERT_TRUE(start_next_turn(line));
    auto done = complete_turn(line);
    ASSERT_TRUE(done);
    EXPECT_EQ(names(line, done->performers), "Gus Hal Ivy");
    EXPECT_EQ(render(line), c.expected) << c.block << " tax " << c.tax;
    // A guest is given the same turn number as the lead.
    EXPECT_EQ(line.performed_turns.at(sid("Ivy")), 1u);
  }
}

TEST(CompleteTurn, PerformerIsClearedAndNumbered) {
  Line line = parse_line("Ada#1![a] Ben[b]");
  // Six turns are already counted, so this one must be number 7 on the seat, in the map and in the
  // counter alike.
  line.turns_completed = 6;
  line.restored_from_pause = {sid("Ada"), sid("Ben")};
  line.waiting_successors[sid("Ada")] = {sid("Ben")};
  ASSERT_TRUE(start_next_turn(line));
  line.slots[0].lone()->paused = true;  // paused on stage: completion clears it
  ASSERT_TRUE(complete_turn(line));
  EXPECT_EQ(render(line), "Ben[b] Ada'^7");
  EXPECT_EQ(line.turns_completed, 7u);
  EXPECT_EQ(line.performed_turns.at(sid("Ada")), 7u);
  // Only the performer's own bookkeeping is dropped, and Ben's entry stays.
  EXPECT_EQ(names(line, line.restored_from_pause), "Ben");
  EXPECT_FALSE(line.waiting_successors.contains(sid("Ada")));
}

TEST(CompleteTurn, CadenceCountsNewAndReturningSlots) {
  Line line = parse_line("Ada[a] Ben[b] Cy^3[c] Dot^2[d]");
  line.join_policy = JoinPolicy::AlternateNewReturning;
  // Ada and Ben have no earlier turn number and count as new, giving a run of 1 and then 2. Cy has
  // sung before, so the kind flips and the run starts again at 1.
  const AlternationCadence expected[] = {{true, 1}, {true, 2}, {false, 1}};
  for (const auto& want : expected) {
    ASSERT_TRUE(start_next_turn(line));
    ASSERT_TRUE(complete_turn(line));
    EXPECT_EQ(line.alternation_cadence, want);
  }
  // The run length is at its highest value, and Dot, another returning singer, must leave it there
  // rather than wrap it round to 0.
  line.alternation_cadence = AlternationCadence{false, 255};
  ASSERT_TRUE(start_next_turn(line));
  ASSERT_TRUE(complete_turn(line));
  EXPECT_EQ(line.alternation_cadence, (AlternationCadence{false, 255}));

  // Other policies leave the cadence alone.
  Line plain = parse_line("Ada[a]");
  ASSERT_TRUE(start_next_turn(plain));
  ASSERT_TRUE(complete_turn(plain));
  EXPECT_FALSE(plain.alternation_cadence);
}

TEST(CompleteTurn, LastSingerOfTheLapEndsIt) {
  Line line = parse_line("Ben[b] Ada' | <g: Cy' Dot'> Eve*'");
  ASSERT_TRUE(start_next_turn(line));
  ASSERT_TRUE(complete_turn(line));
  // Ben was the last one left to sing, so the marks are cleared in the line and on the unpaused
  // block in the pause queue. Eve is paused and keeps hers.
  EXPECT_EQ(render(line), "Ada Ben^1 | <g: Cy Dot> Eve*'");
}

TEST(CompleteTurn, RefusesWithoutATurnOrWithoutItsSlot) {
  Line line = parse_line("Ada[a]");
  EXPECT_EQ(refusal(line, [](Line& l) { return complete_turn(l); }), "no turn is in progress");
  EXPECT_EQ(refusal(line, [](Line& l) { return return_turn(l); }), "no turn is in progress");

  // A damaged line whose performer stands nowhere: nothing is half-completed.
  line.in_progress = Turn{TurnKind::solo(), testing::song("z"), {sid("Zed")}};
  EXPECT_EQ(refusal(line, [](Line& l) { return complete_turn(l); }), "no turn is in progress");
}

TEST(ReturnTurn, GroupTurnKeepsItsBlockWhereItStands) {
  Line line = parse_line("Ada <g: Cy Dot>");
  ASSERT_TRUE(start_next_turn(line));
  EXPECT_EQ(render(line), "<g: Cy Dot> Ada'!");
  ASSERT_TRUE(return_turn(line));
  // Starting had already moved the block to the front and flagged Ada. Returning the turn undoes
  // neither, and no turn is counted.
  EXPECT_EQ(render(line), "<g: Cy Dot> Ada'!");
  EXPECT_EQ(line.turns_completed, 0u);
}

TEST(SetTurnExtras, ReformsTheTurnInProgress) {
  Line line = parse_line("Ada[a] Ben Cy Dot");
  ASSERT_TRUE(start_next_turn(line));
  const struct {
    std::vector<const char*> extras;
    const char* line;
    const char* turn;
  } steps[] = {
      {{"Cy", "Ben"}, "<a: Ada Cy Ben> Dot", "Ada+Cy+Ben:a"},
      {{"Ben", "Cy"}, "<a: Ada Ben Cy> Dot", "Ada+Ben+Cy:a"},
      {{"Cy"}, "<a: Ada Cy> Ben Dot", "Ada+Cy:a"},
      {{"Cy", "Dot", "Ben"}, "<a: Ada Cy Dot Ben>", "Ada+Cy+Dot+Ben:a"},
      {{}, "Ada Cy Dot Ben", "Ada:a"},
  };
  for (const auto& s : steps) {
    std::vector<Uuid> ids;
    for (const char* n : s.extras) ids.push_back(sid(n));
    ASSERT_TRUE(set_turn_extras(line, ids));
    EXPECT_EQ(render(line), s.line);
    EXPECT_EQ(turn_text(line, line.in_progress), s.turn);
    EXPECT_EQ(line.in_progress->kind.is_group(), !s.extras.empty());
  }
  ASSERT_TRUE(set_turn_extras(line, {sid("Ben")}));
  // The block made around a solo turn takes its id from the song being sung.
  EXPECT_EQ(line.in_progress->kind, TurnKind::group(rid("a")));
  ASSERT_TRUE(complete_turn(line));  // guest tax 100: the extra goes behind the lead
  EXPECT_EQ(render(line), "Cy Dot Ada'^1 Ben'^1");
}

TEST(SetTurnExtras, BandTurnLosesItsBandAndIdleSingersComeBack) {
  Line line = parse_line("<g/Band: Ada Ben> Cy | | Dot");
  ASSERT_TRUE(start_next_turn(line));
  ASSERT_TRUE(set_turn_extras(line, {sid("Dot"), sid("Ben")}));
  // Dot comes in from the idle singers and takes the second seat, while Ben, already in the block,
  // moves to the third. The id g stays although the band is gone.
  EXPECT_EQ(render(line), "<g: Ada Dot Ben> Cy");
  EXPECT_EQ(line.in_progress->kind, TurnKind::group(rid("g")));
  ASSERT_TRUE(set_turn_extras(line, {}));
  EXPECT_EQ(render(line), "Ada Dot Ben Cy");
}

TEST(SetTurnExtras, RefusalsLeaveTheLineAsItWas) {
  Line line = parse_line("Ada[a] Ben Cy* <g: Dot Eve> Fay Gus Hal | Ivy* | Jo");
  ASSERT_TRUE(start_next_turn(line));
  auto with = [](std::vector<const char*> who) {
    // The names are captured by copy because the returned function runs after with() has ended,
    // when its parameter no longer exists.
    return [who](Line& l) {
      std::vector<Uuid> ids;
      for (const char* n : who) ids.push_back(sid(n));
      return set_turn_extras(l, ids);
    };
  };
  const std::string group_size = "group songs need 2-4 distinct singers";
  // The lead counts towards the size. Naming Ada adds nobody, Ben twice is not distinct, and four
  // extras with her make five.
  EXPECT_EQ(refusal(line, with({"Ada"})), group_size);
  EXPECT_EQ(refusal(line, with({"Ben", "Ben"})), group_size);
  EXPECT_EQ(refusal(line, with({"Ben", "Fay", "Gus", "Hal"})), group_size);
  // Jo would be accepted, but Cy is not, so the whole list is refused. Cy is paused while still
  // standing in the line and gets the same answer as Ivy, who really is in the pause queue.
  EXPECT_EQ(refusal(line, with({"Jo", "Cy"})),
            "singer " + sid("Cy").str() + " is in the pause queue");
  EXPECT_EQ(refusal(line, with({"Ivy"})), "singer " + sid("Ivy").str() + " is in the pause queue");
  EXPECT_EQ(refusal(line, with({"Eve"})),
            "singer " + sid("Eve").str() + " already has a seat in a group block");
  EXPECT_EQ(refusal(line, with({"Zed"})), "singer is not in the line");

  Line idle = parse_line("Ada | | Jo");
  EXPECT_EQ(refusal(idle, with({"Jo"})), "no turn is in progress");
}

}  // namespace
}  // namespace orv::rotation
