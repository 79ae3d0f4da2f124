/*
 * Checks how a saved LineSnapshot is turned back into a working Line by line_from_snapshot. Most
 * cases write the saved state in the compact line notation, restore it and compare the rendered
 * result, while the rest set snapshot fields by hand. Restoring is more than copying: ratios are
 * clamped, turn numbers reconciled, reservations bound to singers again and group claims repaired,
 * while a consistent snapshot comes back unchanged.
 */
#include "rotation/restore.hpp"

#include <gtest/gtest.h>

#include "rotation/line_fixture.hpp"
#include "rotation/turns.hpp"

namespace orv::rotation {
namespace {

using testing::parse_line;
using testing::render;
using testing::sid;
using testing::song;

LineSnapshot snapshot(const char* text) {
  return snapshot_of(parse_line(text));
}

TEST(LineFromSnapshot, ClampsTheAlternationRatio) {
  for (auto [saved, live] : {std::pair{0, 1}, {9, 4}, {3, 3}, {1, 1}, {4, 4}}) {
    LineSnapshot snap;
    snap.alternation.ratio = static_cast<std::uint8_t>(saved);
    snap.guest_tax = 250;  // taken as it is
    const Line line = line_from_snapshot(snap);
    EXPECT_EQ(line.alternation.ratio, live);
    EXPECT_EQ(line.guest_tax, 250);
  }
}

TEST(LineFromSnapshot, ReconcilesTurnNumbers) {
  LineSnapshot snap = snapshot("Ada^7 Ben^7 | Cy^4 | Dot^8");
  // The higher of the two numbers wins: Ada has 5 in the map but 7 on her seat and gets 7, Ben
  // keeps 9 over his seat's 7. Cy has no map entry, so his seat's 4 is taken, and Gone keeps 2
  // although no seat carries that name.
  snap.performed_turns = {{sid("Ada"), 5}, {sid("Ben"), 9}, {sid("Gone"), 2}};
  const Line line = line_from_snapshot(snap);
  const std::map<Uuid, std::uint64_t> want = {
      {sid("Ada"), 7}, {sid("Ben"), 9}, {sid("Cy"), 4}, {sid("Gone"), 2}};
  EXPECT_EQ(line.performed_turns, want);  // the idle Dot is not looked at
}

TEST(LineFromSnapshot, RegistersReservationsAgain) {
  LineSnapshot snap = snapshot("Ada | | Ben");
  snap.incoming_reservations["t"] = {"ben"};
  snap.incoming_order.next = 4;
  snap.incoming_order.deliveries["t"] = OrderedDelivery{4, sid("req"), false};
  const Line line = line_from_snapshot(snap);
  // The reservation holds only the folded name "ben", and the idle Ben is found for it without
  // being brought back into the line.
  EXPECT_EQ(line.incoming_identities.at("t").at("ben"), sid("Ben"));
  EXPECT_EQ(render(line), "Ada Ben");
  EXPECT_EQ(line.incoming_order, snap.incoming_order);  // no new delivery
}

TEST(LineFromSnapshot, PutsMissingGroupSongsIntoPockets) {
  // Nothing missing: taken as saved, even though the group could form its block.
  const LineSnapshot ready = snapshot("Ada[g] Ben[g] ; g(Ada Ben)");
  EXPECT_EQ(render(line_from_snapshot(ready)), "Ada[g] Ben[g] ; g(Ada Ben)");

  // Missing claims are appended (an absent member is passed over) and the line is tidied.
  const LineSnapshot missing = snapshot("Ada[a] Ben | | Cy[c] ; g(Ada Ben Cy Zed)");
  EXPECT_EQ(render(line_from_snapshot(missing)),
            "Ada[a g] | Ben[g] | Cy[c g] ; g(Ada Ben Cy Zed)");  // the idle Cy stays idle
}

TEST(LineFromSnapshot, GivesGroupSongsOneCommonOrderWhenTheyWouldDeadlock) {
  // B lacks a claim on G2, and once it is appended A has G2 before G1 while B has G1 before G2, so
  // each would wait for the other. A's two claims change places around the solo song s, which
  // stays in the middle. C has nothing but a claim and moves to the pause queue.
  const LineSnapshot snap = snapshot("A[G2 s G1] B*[G1] C[G2] ; G1(A B) G2(A B C)");
  EXPECT_EQ(render(line_from_snapshot(snap)), "A[G1 s G2] B*[G1 G2] | C[G2] ; G1(A B) G2(A B C)");
}

TEST(LineFromSnapshot, KeepsTheTurnInProgress) {
  Line live = parse_line("Ada[a b] Ben[c]");
  // Starting the turn takes song a out of Ada's queue, so from here on the snapshot has to carry
  // it in the turn in progress or it would be lost.
  ASSERT_TRUE(start_next_turn(live));
  const Line line = line_from_snapshot(snapshot_of(live));
  EXPECT_EQ(line.in_progress, live.in_progress);
  EXPECT_EQ(line, live);
}

}  // namespace
}  // namespace orv::rotation
