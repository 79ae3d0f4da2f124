/*
 * Covers how singers leave the line and come back, and how slots are moved or taken apart. A pause
 * only sets a flag until the slot reaches the first two places; then shift_paused_from_head sends
 * it to the pause queue, from which return_from_pause brings it back behind those places. A group
 * block is one slot throughout, so what happens to one seat can carry the others along. While a
 * turn is in progress the head slot is fixed, and pausing, moving or removing its singer is
 * refused.
 */
#include "rotation/pauses.hpp"

#include <gtest/gtest.h>

#include "rotation/line_fixture.hpp"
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

// The second place is examined again after a slot leaves. In "Ada Ben* Cy* Dot" Ben goes, Cy
// slides into second place and goes too, then Dot arrives unpaused and the shift ends. In "Ada Ben
// Cy*" Cy is third and stays. One paused seat takes its whole block out, so the returned ids
// include Ada, who is not paused herself.
TEST(ShiftPausedFromHead, MovesPausedSlotsOutOfTheFirstTwoPlaces) {
  const struct {
    const char* line;
    const char* moved;
    const char* after;
  } cases[] = {
      {"Ada* Ben", "Ada", "Ben | Ada*"},  {"Ada Ben* Cy* Dot", "Ben Cy", "Ada Dot | Ben* Cy*"},
      {"Ada*", "Ada", "| Ada*"},          {"Ada", "", "Ada"},
      {"Ada Ben Cy*", "", "Ada Ben Cy*"}, {"<g: Ada Ben*> Cy", "Ada Ben", "Cy | <g: Ada Ben*>"},
  };
  for (const auto& c : cases) {
    Line line = parse_line(c.line);
    EXPECT_EQ(names(line, shift_paused_from_head(line)), c.moved) << c.line;
    EXPECT_EQ(render(line), c.after) << c.line;
  }
}

TEST(ShiftPausedFromHead, NeverMovesThePerformingSlot) {
  Line line = parse_line("Ada* Ben*");
  // The turn is set by hand so that the performer can carry a pause flag; Ada keeps the head while
  // Ben, in second place, still leaves.
  line.in_progress = Turn{TurnKind::solo(), song("a"), {sid("Ada")}};
  EXPECT_EQ(names(line, shift_paused_from_head(line)), "Ben");
  EXPECT_EQ(render(line), "Ada* | Ben*");
}

TEST(SetSingerPaused, PausesInPlaceUntilTheHead) {
  Line line = parse_line("Ada[a] Ben[b] Cy[c] Dot[d] | | Eve");
  // Starting the turn takes song a out of Ada's pocket, which is why she is rendered without it
  // below.
  ASSERT_TRUE(start_next_turn(line));
  EXPECT_EQ(refusal(line, [](Line& l) { return set_singer_paused(l, sid("Ada")); }),
            "a turn is already in progress");
  EXPECT_EQ(refusal(line, [](Line& l) { return set_singer_paused(l, sid("Zed")); }),
            "singer is not in the line");
  // Dot is fourth and only gets the flag. When Ben leaves next, Dot moves up to third, still
  // outside the first two places, and so stays in the line.
  ASSERT_TRUE(set_singer_paused(line, sid("Dot")));
  ASSERT_TRUE(set_singer_paused(line, sid("Ben")));  // second place: out at once
  // An idle singer can be paused too, and stays in the idle list with the flag set.
  ASSERT_TRUE(set_singer_paused(line, sid("Eve")));
  EXPECT_EQ(render(line), "Ada Cy[c] Dot*[d] | Ben*[b] | Eve*");
}

// Eve enters at index 2. The block then enters at index 3, because restored_from_pause shows that
// Eve came back earlier and is still waiting there. Without that list a later return would
// overtake an earlier one.
TEST(ReturnFromPause, ReentersAfterTheFirstTwoPlacesInOrderOfReturn) {
  Line line = parse_line("Ada Ben Cy Dot | Eve* <g: Fay* Gus>");
  ASSERT_TRUE(return_from_pause(line, sid("Eve")));
  EXPECT_EQ(render(line), "Ada Ben Eve Cy Dot | <g: Fay* Gus>");
  ASSERT_TRUE(return_from_pause(line, sid("Gus")));  // a seat brings its block back whole
  // Gus is the one returning, but Fay's pause flag is cleared as well; a flag left on any seat
  // would send the block out again at the head.
  EXPECT_EQ(render(line), "Ada Ben Eve <g: Fay Gus> Cy Dot");
  EXPECT_EQ(names(line, line.restored_from_pause), "Eve Fay Gus");
}

// With fewer than two slots the singer goes to the end. An idle singer only loses the flag and
// stays idle, since returning from a pause is not the same as rejoining the line.
TEST(ReturnFromPause, ShortLinesAndSingersNotInThePauseQueue) {
  const struct {
    const char* line;
    const char* who;
    const char* after;
  } cases[] = {
      {"Ada | Eve*", "Eve", "Ada Eve"},
      {"| Eve*", "Eve", "Eve"},
      {"Ada Ben Cy* Dot", "Cy", "Ada Ben Cy Dot"},  // still in place: only the flag
      {"Ada | | Eve*", "Eve", "Ada | | Eve"},
  };
  for (const auto& c : cases) {
    Line line = parse_line(c.line);
    ASSERT_TRUE(return_from_pause(line, sid(c.who))) << c.line;
    EXPECT_EQ(render(line), c.after) << c.line;
  }
  Line line = parse_line("Ada");
  EXPECT_EQ(refusal(line, [](Line& l) { return return_from_pause(l, sid("Zed")); }),
            "singer is not in the line");
}

TEST(MoveSlot, MovesWithinTheLine) {
  const struct {
    const char* who;
    // Index the slot has after the move, with a block counted as one. Four slots make 0 to 3
    // valid, so Ada moved to 3 ends up last and 4 is refused.
    std::size_t to;
    const char* after;
  } cases[] = {
      {"Ada", 3, "Ben <g: Cy Dot> Eve Ada"},
      {"Eve", 0, "Eve Ada Ben <g: Cy Dot>"},
      {"Dot", 0, "<g: Cy Dot> Ada Ben Eve"},  // a block moves whole
      {"Ben", 1, "Ada Ben <g: Cy Dot> Eve"},
  };
  for (const auto& c : cases) {
    Line line = parse_line("Ada Ben <g: Cy Dot> Eve");
    ASSERT_TRUE(move_slot(line, sid(c.who), c.to)) << c.who;
    EXPECT_EQ(render(line), c.after) << c.who;
  }
  Line line = parse_line("Ada Ben <g: Cy Dot> Eve | Fay*");
  EXPECT_EQ(refusal(line, [](Line& l) { return move_slot(l, sid("Ada"), 4); }),
            "position is out of range");
  // A singer in the pause queue has no slot to move, unlike an idle one, who is brought back
  // first.
  EXPECT_EQ(refusal(line, [](Line& l) { return move_slot(l, sid("Fay"), 0); }),
            "singer is not in the line");
}

// Reactivation comes before the range check and is not undone. Cy returns as the third slot, so
// index 3 is still out of range, yet Cy stays in the line. Callers must therefore be ready for a
// changed line after this error.
TEST(MoveSlot, IdleSingerComesBackEvenWhenTheMoveIsRefused) {
  Line line = parse_line("Ada Ben | | Cy");
  auto r = move_slot(line, sid("Cy"), 3);
  ASSERT_FALSE(r);
  EXPECT_EQ(display_line_error(r.error()), "position is out of range");
  EXPECT_EQ(render(line), "Ada Ben Cy");
  ASSERT_TRUE(move_slot(line, sid("Cy"), 0));
  EXPECT_EQ(render(line), "Cy Ada Ben");
}

TEST(MoveSlot, ThePerformingSlotKeepsTheHead) {
  Line line = parse_line("Ada[a] Ben Cy");
  ASSERT_TRUE(start_next_turn(line));
  EXPECT_EQ(refusal(line, [](Line& l) { return move_slot(l, sid("Ada"), 2); }),
            "a turn is already in progress");
  // Index 0 is refused for others too while a turn runs, because taking it would push the
  // performer off the head. Index 1 is the first one free.
  EXPECT_EQ(refusal(line, [](Line& l) { return move_slot(l, sid("Cy"), 0); }),
            "a turn is already in progress");
  ASSERT_TRUE(move_slot(line, sid("Cy"), 1));
  EXPECT_EQ(render(line), "Ada Cy Ben");
}

// A block needs at least two seats. Taking Ada out of <g: Ada Ben> leaves Ben alone, so the block
// becomes his plain slot and g goes to the front of his pocket, ahead of b. With three seats the
// block survives. The same holds in the idle list.
TEST(RemoveSinger, TakesTheEntryOutForGood) {
  const struct {
    const char* line;
    const char* who;
    const char* after;
  } cases[] = {
      {"Ada[a] Ben", "Ada", "Ben"},
      {"Cy <g: Ada Ben[b]> Dot", "Ada", "Cy Ben[g b] Dot"},  // the song stays with Ben
      {"Cy <g: Ada Ben Eve>", "Ben", "Cy <g: Ada Eve>"},
      {"Cy | Ada*", "Ada", "Cy"},
      {"Cy | | <g: Ada Ben>", "Ben", "Cy | | Ada[g]"},
  };
  for (const auto& c : cases) {
    Line line = parse_line(c.line);
    auto removed = remove_singer(line, sid(c.who));
    ASSERT_TRUE(removed) << c.line;
    EXPECT_EQ(removed->singer, sid(c.who));
    EXPECT_EQ(render(line), c.after) << c.line;
  }

  Line line = parse_line("Ada[a] Ben[b g] Cy[g] ; g(Ben Cy)");
  ASSERT_TRUE(start_next_turn(line));
  EXPECT_EQ(refusal(line, [](Line& l) { return remove_singer(l, sid("Ada")); }),
            "a turn is already in progress");
  EXPECT_EQ(refusal(line, [](Line& l) { return remove_singer(l, sid("Zed")); }),
            "singer is not in the line");
  auto cy = remove_singer(line, sid("Cy"));
  ASSERT_TRUE(cy);
  // The removed entry is handed back with its pocket intact, including the claim on the group
  // song.
  EXPECT_EQ(cy->pocket.size(), 1u);
  EXPECT_EQ(line.pending_groups.size(), 1u);  // the group shows Cy as gone; it is not touched
}

// The first singer listed is the lead. When the lead drops the request, it disappears for all
// members or the block falls apart into single slots. When another member drops it, the rest go
// on; if only one is left, the song becomes that singer's solo, as with g in Ada's pocket.
TEST(RemoveRequest, LeadCancelsOthersLeaveSolosLeaveThePocket) {
  const struct {
    const char* line;
    const char* who;
    const char* request;
    const char* after;
  } cases[] = {
      {"Ada[a g] Ben[b g] Cy[c g] ; g(Ada Ben Cy)", "Ada", "g", "Ada[a] Ben[b] Cy[c]"},
      {"Ada[a g] Ben[b g] Cy[c g] ; g(Ada Ben Cy)", "Ben", "g",
       "Ada[a g] Ben[b] Cy[c g] ; g(Ada Cy)"},
      {"Ada[a g] Ben[b g] ; g(Ada Ben)", "Ben", "g", "Ada[a g] Ben[b]"},
      {"Dot <g: Ada Ben> Eve", "Ada", "g", "Dot Ada Ben Eve"},
      {"Dot <g: Ada Ben Cy> Eve", "Cy", "g", "Dot <g: Ada Ben> Cy Eve"},
      {"Ada[a b a]", "Ada", "a", "Ada[b]"},
      {"Ada[a]", "Ada", "x", "Ada[a]"},
      {"| Ada*[a b]", "Ada", "b", "| Ada*[a]"},
  };
  for (const auto& c : cases) {
    Line line = parse_line(c.line);
    ASSERT_TRUE(remove_request(line, sid(c.who), rid(c.request))) << c.line;
    EXPECT_EQ(render(line), c.after) << c.line;
  }
  Line line = parse_line("Ada[a g] Ben[b g] Cy <h: Dot Eve> ; g(Ada Ben)");
  // Cy is in the line but is neither a member of g nor seated in h; that is answered with the same
  // text as a singer who is missing altogether.
  EXPECT_EQ(refusal(line, [](Line& l) { return remove_request(l, sid("Cy"), rid("g")); }),
            "singer is not in the line");
  EXPECT_EQ(refusal(line, [](Line& l) { return remove_request(l, sid("Cy"), rid("h")); }),
            "singer is not in the line");
  EXPECT_EQ(refusal(line, [](Line& l) { return remove_request(l, sid("Zed"), rid("a")); }),
            "singer is not in the line");
}

}  // namespace
}  // namespace orv::rotation
