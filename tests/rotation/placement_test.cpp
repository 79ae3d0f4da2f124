/*
 * Covers where a singer or a song is placed and when a singer is sent away. A joining singer gets
 * a slot index from the join policy, a singer back from a pause gets one behind earlier returns,
 * and an accepted song gets a pocket index from its arrival number. Reservations tie typed names
 * to singer ids, and auto-removal consults them so that nobody with a request on the way is sent
 * to the idle list. In the notation an apostrophe puts a singer past the current lap, and ^n marks
 * one who has sung before.
 */
#include "rotation/placement.hpp"

#include <gtest/gtest.h>

#include "rotation/line_fixture.hpp"
#include "rotation/reservations.hpp"
#include "rotation/turns.hpp"

namespace orv::rotation {
namespace {

using testing::names;
using testing::parse_line;
using testing::render;
using testing::rid;
using testing::sid;
using testing::song;

// Zed is in none of the lines, so a join position can depend only on the fact that a turn is
// running, not on who performs.
Turn some_turn() {
  return Turn{TurnKind::solo(), song("z"), {sid("Zed")}};
}

// An alternating newcomer starts near the head and lets returning singers pass until the ratio is
// met. In "Ada^1 Ben^1 Cy^1" that is one, giving index 1. With a turn running the head is already
// spent, so Ben is the one let through and the index is 2. A returning singer goes to the end.
TEST(JoinPosition, ByPolicyAndAlternation) {
  using P = JoinPolicy;
  const struct {
    const char* line;
    P policy;
    // The flag tells which side the number belongs to: {2, true} allows two newcomers for one
    // returning singer, {3, false} asks for three returning singers before one newcomer.
    Alternation alternation;
    // Which kind of singer went last and how many of them in a row. With {3, false} and a run of
    // one returning singer, two more are owed, so the newcomer lands at index 2.
    std::optional<AlternationCadence> cadence;
    bool turn;
    // Passed to join_position as the kind of singer who joins. EndOfLap ignores it: index 1 for
    // "Ada Ben' Cy'" is simply the place before the first singer past this lap.
    bool returning;
    std::size_t expected;
  } cases[] = {
      {"", P::EndOfLine, {1, true}, {}, false, false, 0},
      {"", P::EndOfLap, {1, true}, {}, false, false, 0},
      {"", P::AlternateNewReturning, {1, true}, {}, true, false, 0},
      {"Ada Ben'", P::EndOfLine, {1, true}, {}, false, false, 2},
      {"Ada' Ben' Cy'", P::EndOfLap, {1, true}, {}, false, false, 3},
      {"Ada Ben' Cy'", P::EndOfLap, {1, true}, {}, false, true, 1},
      // The newcomer lets one returning singer go first.
      {"Ada^1 Ben^1 Cy^1", P::AlternateNewReturning, {1, true}, {}, false, false, 1},
      {"Ada^1 Ben^1 Cy^1", P::AlternateNewReturning, {1, true}, {}, true, false, 2},
      {"Ada^1 Ben^1 Cy^1", P::AlternateNewReturning, {1, true}, {}, false, true, 3},
      // Behind the waiting newcomer Xan: the cadence there is new with run 1.
      {"Ada^1 Ben^1 Xan Cy^1 Dot^1", P::AlternateNewReturning, {1, true}, {}, false, false, 4},
      {"Ada^1 Ben^1 Xan Cy^1 Dot^1", P::AlternateNewReturning, {2, true}, {}, false, false, 3},
      // One newcomer per three returning singers, one returning counted already.
      {"Ada^1 Ben^1 Cy^1 Dot^1",
       P::AlternateNewReturning,
       {3, false},
       AlternationCadence{false, 1},
       false,
       false,
       2},
      {"Ada^1 Ben^1 Cy^1 Dot^1",
       P::AlternateNewReturning,
       {3, false},
       AlternationCadence{false, 3},
       false,
       false,
       1},  // nothing owed; bounded to 1
      // The walk stops at the next lap and at another newcomer.
      {"Ada^1 Ben'^1 Cy^1", P::AlternateNewReturning, {3, false}, {}, false, false, 1},
      {"Ada^1 Xan' Cy^1", P::AlternateNewReturning, {3, false}, {}, false, false, 1},
      {"Ada^1 Ben^1", P::AlternateNewReturning, {3, false}, {}, false, false, 2},
  };
  for (const auto& c : cases) {
    Line line = parse_line(c.line);
    line.join_policy = c.policy;
    line.alternation = c.alternation;
    line.alternation_cadence = c.cadence;
    if (c.turn) line.in_progress = some_turn();
    EXPECT_EQ(join_position(line, c.returning), c.expected)
        << c.line << " policy " << join_policy_text(c.policy);
  }
}

// The run must stop at 255. If it wrapped, a very long run would look like a short one and the
// ratio would be applied from the wrong count. A singer of the other kind starts a new run at 1.
TEST(JoinPosition, CadenceRunSaturates) {
  std::optional<AlternationCadence> cadence;
  advance_cadence(cadence, true);
  EXPECT_EQ(cadence, (AlternationCadence{true, 1}));
  cadence->run = 255;
  advance_cadence(cadence, true);
  EXPECT_EQ(cadence, (AlternationCadence{true, 255}));
  advance_cadence(cadence, false);
  EXPECT_EQ(cadence, (AlternationCadence{false, 1}));
}

// The lap mark is cleared because these singers join the current lap again, while Fay's ^2 stays.
// Under EndOfLap the block goes behind Ada and Ben, as neither is past the lap. Gus is not asked
// for and keeps both marks.
TEST(ReactivateSinger, BringsIdleSlotsBack) {
  Line line = parse_line("Ada Ben | Cy | Dot*' <g: Eve' Fay^2> Gus'^4");
  line.join_policy = JoinPolicy::EndOfLap;
  reactivate_singer(line, sid("Dot"));  // paused: to the pause queue
  reactivate_singer(line, sid("Fay"));  // the whole block, flags cleared
  reactivate_singer(line, sid("Ben"));  // not idle: nothing
  EXPECT_EQ(render(line), "Ada Ben <g: Eve Fay^2> | Cy Dot* | Gus'^4");
}

// Counting starts at index 2, or at the end of a shorter line, and steps over restored singers
// standing there without a gap. With Cy and Dot restored it gives 4. With only Dot it stays 2,
// because Cy at index 2 was not restored.
TEST(RestoredEntryIndex, ReentersBehindEarlierReturns) {
  const struct {
    const char* line;
    std::vector<const char*> restored;
    std::size_t expected;
    const char* kept;
  } cases[] = {
      {"Ada Ben Cy Dot", {}, 2, ""},
      {"Ada Ben Cy Dot", {"Cy"}, 3, "Cy"},
      {"Ada Ben Cy Dot", {"Cy", "Dot"}, 4, "Cy Dot"},
      {"Ada Ben Cy Dot", {"Ada", "Dot", "Zed"}, 2, "Dot"},  // pruned to those still waiting
      {"Ada", {"Ada"}, 1, ""},
      {"", {"Ada"}, 0, ""},
  };
  for (const auto& c : cases) {
    Line line = parse_line(c.line);
    // The call also tidies this list: Ada has reached the first two places and Zed is gone, so
    // both are dropped.
    for (const char* n : c.restored) line.restored_from_pause.push_back(sid(n));
    EXPECT_EQ(restored_entry_index(line), c.expected) << c.line;
    EXPECT_EQ(names(line, line.restored_from_pause), c.kept) << c.line;
  }
}

TEST(OrderedPocketPosition, SequencedSongsKeepArrivalOrderBehindFixedOnes) {
  // h is fixed (the host queued it), s1 and s3 arrived as phone requests 1 and 3.
  Line line = parse_line("Ada[s1 h s3 s5]");
  auto& songs = line.incoming_order.songs;
  // s2 and s4 have arrival numbers but are not in the pocket yet, as for requests still to be
  // accepted.
  songs = {{rid("s1"), 1}, {rid("s3"), 3}, {rid("s5"), 5}, {rid("s2"), 2}, {rid("s4"), 4}};
  // Arrival 4 belongs after s3 with 3 and before s5 with 5, hence index 3. For s2 the place after
  // s1 would be index 1, but that lies before h, so it moves on to 2.
  EXPECT_EQ(ordered_pocket_position(line, sid("Ada"), song("s4")), 3u);
  EXPECT_EQ(ordered_pocket_position(line, sid("Ada"), song("s2")), 2u);  // never before h
  EXPECT_EQ(ordered_pocket_position(line, sid("Ada"), song("x")), 4u);   // unsequenced: back
  EXPECT_EQ(ordered_pocket_position(line, sid("Zed"), song("s2")), 0u);

  // After a hand-made order through arrival 3, the anchored songs are fixed too.
  line.incoming_order.manual_barriers[sid("Ada")] =
      ManualOrder{3, {rid("s1"), rid("h"), rid("s3")}};
  EXPECT_EQ(ordered_pocket_position(line, sid("Ada"), song("s2")), 4u);  // arrived before: back
  EXPECT_EQ(ordered_pocket_position(line, sid("Ada"), song("s4")), 3u);
}

TEST(BindReservations, NamesBindToTheNewSingerOnce) {
  Line line = parse_line("Ada");
  line.incoming_reservations["t1"] = {"ann"};
  line.incoming_reservations["t2"] = {"ann", "bob"};
  line.incoming_identities["t2"]["ann"] = sid("Ada");
  EXPECT_EQ(
      testing::refusal(line, [](Line& l) { return bind_reservations_to_singer(l, sid("Ann")); }),
      "singer is not in the line");

  line.slots.push_back(parse_line(" Ann").slots[0]);
  // The stored name must be folded to "ann" before it is compared, as reservations keep names in
  // that form.
  line.slots.back().lone()->name = "  ANN ";
  // Under t1 nobody holds "ann" yet, so the new singer gets it. Under t2 it is Ada's, and a later
  // singer with the same name must not take over her request.
  ASSERT_TRUE(bind_reservations_to_singer(line, sid("Ann")));
  EXPECT_EQ(line.incoming_identities.at("t1").at("ann"), sid("Ann"));
  EXPECT_EQ(line.incoming_identities.at("t2").at("ann"), sid("Ada"));  // bound first, stays
  EXPECT_FALSE(line.incoming_identities.at("t2").contains("bob"));
}

// An existing binding outweighs the spelling of a name. Bob matches "bob" by name, but the request
// is Ada's, so only she is kept waiting for it.
TEST(HoldsPendingReservation, UnboundOrOwnNamesHoldTheSinger) {
  Line line = parse_line("Ann Ada Bob");
  line.incoming_reservations["t"] = {"ann", "bob"};
  line.incoming_identities["t"]["bob"] = sid("Ada");  // "bob" was bound to Ada under t
  auto holds = [&](const char* n) {
    return holds_pending_reservation(line, *find_singer_entry(line, sid(n)));
  };
  EXPECT_TRUE(holds("Ann"));   // named, not bound to anyone
  EXPECT_TRUE(holds("Ada"));   // bound under the token
  EXPECT_FALSE(holds("Bob"));  // the name belongs to someone else
}

// Ada alone has nothing to stay for. Ben has a song, Cy is paused, Dot and Eve share a block, Fay
// is named in a reservation and Gus belongs to a pending group.
TEST(AutoRemoveEmptySingers, TakesOnlyUnneededLoneSingers) {
  Line line = parse_line("Ada Ben[b] Cy* <g: Dot Eve> Fay Gus | Hal");
  line.pending_groups.push_back(PendingGroup{rid("p"), song("p"), {sid("Gus"), sid("Hal")}, {}});
  line.incoming_reservations["t"] = {"fay"};
  auto_remove_empty_singers(line);
  EXPECT_EQ(render(line), "Ada Ben[b] Cy* <g: Dot Eve> Fay Gus | Hal ; p(Gus Hal)");  // off

  line.auto_remove_empty = true;
  // Being moved to the idle list must also clear what the line remembers about Ada's turn order,
  // or stale ids would steer later placements. Ben stays, so his entry is kept.
  line.restored_from_pause = {sid("Ada"), sid("Ben")};
  line.group_solo_turns = {sid("Ada")};
  line.waiting_successors[sid("Ada")] = {sid("Ben")};
  auto_remove_empty_singers(line);
  EXPECT_EQ(render(line), "Ben[b] Cy* <g: Dot Eve> Fay Gus | Hal | Ada ; p(Gus Hal)");
  EXPECT_EQ(names(line, line.restored_from_pause), "Ben");
  EXPECT_TRUE(line.group_solo_turns.empty());
  EXPECT_TRUE(line.waiting_successors.empty());

  // Releasing a reservation runs the removal again by itself, with no separate call.
  release_incoming_reservation(line, "t");  // nobody waits on Fay now
  EXPECT_EQ(render(line), "Ben[b] Cy* <g: Dot Eve> Gus | Hal | Ada Fay ; p(Gus Hal)");
}

TEST(AutoRemoveEmptySingers, SparesThePerformerAndEndsACompletedLap) {
  Line line = parse_line("Ada[a] Ben");
  line.auto_remove_empty = true;
  ASSERT_TRUE(start_next_turn(line));  // Ben leaves before anyone is struck
  auto_remove_empty_singers(line);     // Ada sings with an empty pocket and stays
  EXPECT_EQ(render(line), "Ada | | Ben");

  // Ben is the only slot not past the lap. Once he is gone the lap is complete, so the marks are
  // cleared, also on the block in the pause queue.
  Line lap = parse_line("Ada'[a] Ben | <g: Cy' Dot'>");
  lap.auto_remove_empty = true;
  auto_remove_empty_singers(lap);
  EXPECT_EQ(render(lap), "Ada[a] | <g: Cy Dot> | Ben");
}

}  // namespace
}  // namespace orv::rotation
