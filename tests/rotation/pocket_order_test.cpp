/*
 * Tests the order of songs within a pocket, which decides when a group can sing. A group song is a
 * claim in each member's pocket, and the block forms once the claim is at the front for all of
 * them. Two singers holding shared claims in opposite order would wait for ever, so reorder_pocket
 * refuses a result with such a cycle. A successful move also records the order as hand-made, which
 * later placement of incoming songs respects.
 */
#include "rotation/pocket_order.hpp"

#include <gtest/gtest.h>

#include "rotation/line_fixture.hpp"

namespace orv::rotation {
namespace {

using testing::parse_line;
using testing::refusal;
using testing::render;
using testing::rid;
using testing::sid;

// Treat an earlier claim as having to be sung before a later one in the same pocket; a cycle in
// those steps is a deadlock. X gives G1 before G2, Y gives G2 before G3 and Z gives G3 before G1,
// so three singers can block each other although no pair disagrees. Z counts even from the pause
// queue.
TEST(GroupOrderHasCycle, ClaimOrdersThatWaitOnEachOther) {
  const struct {
    const char* line;
    bool cycle;
  } cases[] = {
      {"X[A B] Y[B A] ; A(X Y) B(X Y)", true},
      {"X[A s B] Y[B A] ; A(X Y) B(X Y)", true},  // a solo song between changes nothing
      {"X[A B] Y[A s B] ; A(X Y) B(X Y)", false},
      {"X[G1 G2] Y[G2 G3] | Z[G3 G1] ; G1(X Z) G2(X Y) G3(Y Z)", true},
      {"X[A] Y[s t A] ; A(X Y)", false},
      {"X[A B] Y[B A]", false},                        // no pending groups
      {"X[A B] | | Y[B A] ; A(X Y) B(X Y)", false},    // idle pockets add no edges
      {"X[A B] <g: Y[B A] Z> ; A(X Y) B(X Y)", true},  // seated members count too
      {"X[A g] <g: Y[g A] Z> ; A(X Y)", false},        // a block's song is no claim
  };
  for (const auto& c : cases) {
    const Line line = parse_line(c.line);
    EXPECT_EQ(group_order_has_cycle(line), c.cycle) << c.line;
    EXPECT_EQ(group_order_is_consistent(line), !c.cycle) << c.line;
  }
}

TEST(ReorderPocket, MovesOneSongAndMarksTheOrderAsTheHosts) {
  // Index of the song before the move and index it has afterwards, so 0 to 2 turns a b c into b c
  // a.
  const struct {
    std::size_t from, to;
    const char* after;
  } cases[] = {{0, 2, "Ada[b c a]"}, {2, 0, "Ada[c a b]"}, {1, 1, "Ada[a b c]"}};
  for (const auto& c : cases) {
    Line line = parse_line("Ada[a b c]");
    line.incoming_order.next = 7;
    ASSERT_TRUE(reorder_pocket(line, sid("Ada"), c.from, c.to));
    EXPECT_EQ(render(line), c.after);
    // The barrier takes the current arrival number, 7, and the ids of the songs then in the
    // pocket. Even the move from 1 to 1 records it, which lets a host fix an order without
    // changing it.
    const ManualOrder want{7, {rid("a"), rid("b"), rid("c")}};
    EXPECT_EQ(line.incoming_order.manual_barriers.at(sid("Ada")), want);
  }

  Line idle = parse_line("| | Ada[a b]");
  // Reordering works on an idle singer's pocket and does not bring the singer back into the line.
  ASSERT_TRUE(reorder_pocket(idle, sid("Ada"), 1, 0));
  EXPECT_EQ(render(idle), "| | Ada[b a]");
}

TEST(ReorderPocket, Refusals) {
  Line line = parse_line("Ada[a b c] Ben");
  EXPECT_EQ(refusal(line, [](Line& l) { return reorder_pocket(l, sid("Zed"), 0, 0); }),
            "singer is not in the line");
  // Three songs allow indexes 0 to 2 on both sides. Ben's empty pocket has no valid index, so even
  // 0 to 0 is refused.
  EXPECT_EQ(refusal(line, [](Line& l) { return reorder_pocket(l, sid("Ada"), 0, 3); }),
            "position is out of range");
  EXPECT_EQ(refusal(line, [](Line& l) { return reorder_pocket(l, sid("Ada"), 3, 0); }),
            "position is out of range");
  EXPECT_EQ(refusal(line, [](Line& l) { return reorder_pocket(l, sid("Ben"), 0, 0); }),
            "position is out of range");

  const std::string circular =
      "That order would make group songs wait on each other. Move a solo song instead, or keep "
      "the shared group songs in the same order.";
  Line groups = parse_line("X[A s B] Y[A B] ; A(X Y) B(X Y)");
  // Y would get B before A while X has A before B. The solo song between X's claims does not help,
  // as it takes no part in the group order.
  EXPECT_EQ(refusal(groups, [](Line& l) { return reorder_pocket(l, sid("Y"), 1, 0); }), circular);
  // With s in front, X is no longer ready for A. Y holds nothing but claims, so Y leaves the
  // active slots without being marked paused.
  ASSERT_TRUE(reorder_pocket(groups, sid("X"), 1, 0));             // moving the solo song is fine
  EXPECT_EQ(render(groups), "X[s A B] | Y[A B] ; A(X Y) B(X Y)");  // Y only waits now

  Line stuck = parse_line("X[A B s] Y[B A] ; A(X Y) B(X Y)");  // already circular
  // The resulting order is judged, not the change. Moving s to its own place alters nothing, but
  // the claims are still circular, so it is refused.
  EXPECT_EQ(refusal(stuck, [](Line& l) { return reorder_pocket(l, sid("X"), 2, 2); }), circular);
}

// Ben already has g in front, so Ada's move completes the group. The block takes Ada's slot, Ben's
// own slot disappears, and the claim leaves both pockets while a stays with Ada.
TEST(ReorderPocket, BringingTheClaimToTheFrontFormsTheBlock) {
  Line line = parse_line("Xan Ada[a g] Ben[g] ; g(Ada Ben)");
  ASSERT_TRUE(reorder_pocket(line, sid("Ada"), 1, 0));
  EXPECT_EQ(render(line), "Xan <g: Ada[a] Ben>");
}

}  // namespace
}  // namespace orv::rotation
