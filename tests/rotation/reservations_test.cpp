/*
 * Follows an incoming request from arrival to acceptance or release. reserve_incoming_request
 * gives its token an arrival number and a request id and binds the names it can;
 * insert_song_request later queues the song by that number, whatever the order of acceptance.
 * Releasing a token settles it, after which it can't be reserved again. A refused request leaves
 * the line as it was. The last test keeps a list of pending requests in step with the reservations
 * that are still live.
 */
#include "rotation/reservations.hpp"

#include <gtest/gtest.h>

#include <set>

#include "rotation/line_fixture.hpp"
#include "rotation/pending_requests.hpp"
#include "rotation/pocket_order.hpp"
#include "rotation/singers.hpp"

namespace orv::rotation {
namespace {

using testing::parse_line;
using testing::render;
using testing::rid;
using testing::sid;
using testing::song;

// The parts of the live show that accepting a request reads.
struct Show {
  PerformedSongLog log;
  DuplicatePolicy policy = DuplicatePolicy::session_ban();
  ManualClock clock{SysTime{std::chrono::hours(480000)}};
  std::set<Uuid> blocked;

  // The lambda holds a pointer to this Show, so a gate must not outlive it. The tests build one
  // inside the call that uses it.
  RequestGate gate() const {
    return RequestGate{[this](const Uuid& id) { return blocked.contains(id); }, log, policy, clock};
  }
};

// Shortens the common call: no band name, and not forced unless asked. A group request with a band
// name calls insert_song_request directly.
std::expected<Uuid, RequestRefusal> accept(Line& line, const Show& show, std::string_view token,
                                           std::vector<Uuid> singers, std::string_view label,
                                           bool force = false) {
  return insert_song_request(line, show.gate(), token, singers, song(label), std::nullopt, force);
}

// A second reservation under the same token is an update of the first. It keeps sequence 1 instead
// of taking a new number, so editing the names does not cost the request its place.
TEST(ReserveIncomingRequest, OneDeliveryPerTokenAndNamesReplaced) {
  Line line = parse_line("Ada Bob");
  reserve_incoming_request(line, "t", {" Ada "});
  reserve_incoming_request(line, "t", {"BOB"});
  ASSERT_EQ(line.incoming_order.deliveries.size(), 1u);
  const OrderedDelivery d = line.incoming_order.deliveries.at("t");
  EXPECT_EQ(d.sequence, 1u);
  EXPECT_FALSE(d.approved);
  EXPECT_EQ(d.request_id.version(), 4);
  EXPECT_EQ(line.incoming_reservations.at("t"), std::vector<std::string>{"bob"});
  // Bindings made earlier under the token stay.
  EXPECT_EQ(line.incoming_identities.at("t").at("ada"), sid("Ada"));
  EXPECT_EQ(line.incoming_identities.at("t").at("bob"), sid("Bob"));
}

TEST(ReserveIncomingRequest, SettledTokensAreIgnored) {
  Line line = parse_line("Ada | | Bob");
  // Settling works before the reservation arrives, which covers messages that come in the wrong
  // order.
  release_incoming_reservation(line, "t");  // settles a token nothing held
  EXPECT_TRUE(line.settled_reservations.contains("t"));
  const Line before = line;
  reserve_incoming_request(line, "t", {"bob"});
  // The whole line is compared. Bob would have been brought back from the idle list had the
  // reservation been accepted.
  EXPECT_EQ(line, before);
}

// Both Ann and ANN fold to "ann". The active slots are searched first, so Ann gets the binding and
// ANN is left idle.
TEST(ReserveIncomingRequest, BindsTheFirstMatchInLineOrderAndReactivatesIt) {
  Line line = parse_line("Ann | | ANN Bob");
  reserve_incoming_request(line, "t", {"ann", "bob", "cy"});
  EXPECT_EQ(line.incoming_identities.at("t").at("ann"), sid("Ann"));
  EXPECT_EQ(render(line), "Ann Bob | | ANN");  // Bob is named, so he comes back

  // A name nobody answers to yet is bound when that singer arrives.
  auto cy = add_singer_entry(line, "Cy");
  EXPECT_EQ(line.incoming_identities.at("t").at("cy"), cy.singer);
}

TEST(InsertSongRequest, SongsKeepTheirArrivalOrder) {
  Line line = parse_line("Ada");
  Show show;
  for (const char* t : {"t1", "t2", "t3"}) reserve_incoming_request(line, t, {"ada"});
  // t3 is queued first with arrival 3, t1 with 1 goes in front of it, and t2 with 2 goes between
  // them.
  for (const char* t : {"t3", "t1", "t2"}) ASSERT_TRUE(accept(line, show, t, {sid("Ada")}, t));
  EXPECT_EQ(render(line), "Ada[t1 t2 t3]");
  // The queued songs carry the request ids reserved on arrival.
  EXPECT_EQ(line.slots[0].lone()->pocket[0].request_id,
            line.incoming_order.deliveries.at("t1").request_id);
}

TEST(InsertSongRequest, HostSongsAndHandMadeOrdersStayFixed) {
  Line line = parse_line("Ada");
  Show show;
  for (const char* t : {"t1", "t2"}) reserve_incoming_request(line, t, {"ada"});
  // h has no arrival number and so counts as fixed; incoming songs line up behind it.
  ASSERT_TRUE(requeue_song(line, sid("Ada"), song("h")));  // queued by the host
  ASSERT_TRUE(accept(line, show, "t2", {sid("Ada")}, "s2"));
  EXPECT_EQ(render(line), "Ada[h s2]");  // behind the host's song although it came later

  // Two requests have arrived by now, so the barrier is 2 and s2 and h are anchored. s1 with
  // arrival 1 falls under it and goes to the back instead of in front of s2.
  ASSERT_TRUE(reorder_pocket(line, sid("Ada"), 1, 0));
  EXPECT_EQ(render(line), "Ada[s2 h]");
  ASSERT_TRUE(accept(line, show, "t1", {sid("Ada")}, "s1"));  // arrived before the reorder
  EXPECT_EQ(render(line), "Ada[s2 h s1]");
  for (const char* t : {"t3", "t4"}) reserve_incoming_request(line, t, {"ada"});
  // t4 has arrival 4 and goes to the end. t3 with 3 is then put before it, as both came after the
  // barrier and arrival order applies again.
  ASSERT_TRUE(accept(line, show, "t4", {sid("Ada")}, "s4"));
  ASSERT_TRUE(accept(line, show, "t3", {sid("Ada")}, "s3"));
  EXPECT_EQ(render(line), "Ada[s2 h s1 s3 s4]");
}

TEST(InsertSongRequest, AcceptingTwiceQueuesOnce) {
  Line line = parse_line("Ada");
  Show show;
  reserve_incoming_request(line, "t", {"ada"});
  auto first = accept(line, show, "t", {sid("Ada")}, "a");
  ASSERT_TRUE(first);
  release_incoming_reservation(line, "t");
  // The token is settled and the song is already queued, either of which would refuse a new
  // request. An approved delivery is recognised before those checks, so a repeated accept answers
  // with the same id and queues nothing.
  auto again = accept(line, show, "t", {sid("Ada")}, "a");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(render(line), "Ada[a]");
}

TEST(InsertSongRequest, RefusalsInOrderAndLeaveTheLineAlone) {
  Show show;
  // Labels that differ only after the dot stand for the same song in separate requests, which is
  // how dup.2 can repeat dup.1.
  show.blocked.insert(testing::song_id_of("bad"));
  Line line = parse_line("Ada[dup.1] Ben");
  reserve_incoming_request(line, "t", {"ben"});
  reserve_incoming_request(line, "gone", {"ben"});
  release_incoming_reservation(line, "gone");
  const Line before = line;
  auto text = [&](std::string_view token, std::vector<Uuid> who, const char* label, bool force) {
    auto r = accept(line, show, token, who, label, force);
    EXPECT_FALSE(r.has_value());
    // Checked after each refusal, so the reservation for t also survives and can still be accepted
    // at the end of the test.
    EXPECT_EQ(line, before);
    return r ? std::string("<accepted>") : display_request_refusal(r.error());
  };
  // Force does not lift the block list. It only overrides the duplicate policy, as the last accept
  // shows.
  EXPECT_EQ(text("t", {sid("Ben")}, "bad", true),
            "\"bad\" is on this gig's blocked-song list and can't be added");
  EXPECT_EQ(text("t", {sid("Ben")}, "dup.2", false),
            "\"dup.2\" has already been performed or is queued tonight (duplicate policy)");
  EXPECT_EQ(text("gone", {sid("Ben")}, "x", false), "Incoming request is no longer pending");
  // A token that was never reserved gets the same answer as one already settled.
  EXPECT_EQ(text("never", {sid("Ben")}, "x", false), "Incoming request is no longer pending");
  EXPECT_EQ(text("t", {sid("Zed")}, "x", false), "singer is not in the line");
  EXPECT_EQ(text("t", {sid("Ben"), sid("Ben")}, "x", false),
            "group songs need 2-4 distinct singers");

  ASSERT_TRUE(accept(line, show, "t", {sid("Ben")}, "dup.2", true));  // forced past the policy
  EXPECT_EQ(render(line), "Ada[dup.1] Ben[dup.2]");
  EXPECT_TRUE(line.incoming_order.deliveries.at("t").approved);
}

TEST(InsertSongRequest, GroupRequestThatWouldDeadlockIsRefused) {
  Line line = parse_line("X[s] Y Z[z]");
  Show show;
  reserve_incoming_request(line, "t1", {"x", "y", "z"});
  reserve_incoming_request(line, "t2", {"x", "y"});
  auto b = insert_song_request(line, show.gate(), "t2", {sid("X"), sid("Y")}, song("B"),
                               std::string("Band"), false);
  ASSERT_TRUE(b);
  EXPECT_EQ(*b, line.incoming_order.deliveries.at("t2").request_id);
  EXPECT_EQ(line.pending_groups.at(0).band_name, std::optional<std::string>("Band"));
  // Moving the song onto its own place is enough to record a hand-made order with barrier 2, the
  // number of requests so far.
  ASSERT_TRUE(reorder_pocket(line, sid("Y"), 0, 0));  // Y's order is now the host's own
  EXPECT_EQ(render(line), "X[s B] Z[z] | Y[B] ; B(X Y)/Band");

  // C arrived first: it goes before B for X, but behind B in Y's hand-made order.
  const Line before = line;
  // C has arrival 1. In X's pocket it sorts between s and B, so C comes before B. In Y's pocket it
  // is below the barrier and goes behind B. The two orders form a cycle, and the insertion must be
  // dropped for all three singers, Z included.
  auto c = accept(line, show, "t1", {sid("X"), sid("Y"), sid("Z")}, "C");
  ASSERT_FALSE(c);
  EXPECT_EQ(display_request_refusal(c.error()),
            "That order would make group songs wait on each other. Move a solo song instead, or "
            "keep the shared group songs in the same order.");
  EXPECT_EQ(line, before);
}

struct Request {
  std::string id;
  std::optional<std::string> token;
  std::vector<std::string> names;
};

// Tells the reconcile function which token and names an entry carries, so that it works on lists
// of any request type.
PendingRequestInfo describe(const Request& r) {
  return {r.token, r.names};
}

std::string ids_of(const std::vector<Request>& list) {
  std::string out;
  for (const auto& r : list) out += (out.empty() ? "" : " ") + r.id;
  return out;
}

// The new list is the base. Entries with settled tokens are dropped from it, and old entries it
// lacks are added at the end if their reservation is still live.
TEST(ReconcilePendingReservations, KeepsLiveRequestsAndNeverLosesOnesStillReserved) {
  Line line = parse_line("Ada | | Ben");
  std::vector<Request> pending;
  reconcile_pending_reservations(
      line, pending,
      std::vector<Request>{
          {"r1", "t1", {"ada"}}, {"r2", "t2", {"ben"}}, {"plain", std::nullopt, {}}},
      describe);
  EXPECT_EQ(ids_of(pending), "r1 r2 plain");
  EXPECT_EQ(render(line), "Ada Ben");  // Ben is reserved, so back from the idle list
  EXPECT_EQ(line.incoming_order.deliveries.at("t2").sequence, 2u);

  // The interface sends a list that misses r2 (the host client added it meanwhile).
  release_incoming_reservation(line, "t1");
  reconcile_pending_reservations(
      line, pending,
      std::vector<Request>{{"r1", "t1", {"ada"}}, {"r3", "t3", {}}, {"r3b", "t3", {}}}, describe);
  // r1 is gone because t1 was settled, although the new list names it. r3 and r3b share a token
  // and both stay. r2 is carried over by its live reservation, while "plain" has no token to hold
  // it and is lost.
  EXPECT_EQ(ids_of(pending), "r3 r3b r2");
  EXPECT_FALSE(line.incoming_reservations.contains("t1"));

  reconcile_pending_reservations(line, pending, std::vector<Request>{}, describe);
  EXPECT_EQ(ids_of(pending), "r3 r3b r2");  // every old entry whose reservation is live
}

}  // namespace
}  // namespace orv::rotation
