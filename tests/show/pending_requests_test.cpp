// Tokens and names of pending phone requests, and their reconciliation with the line.
#include "show/pending_requests.hpp"

#include <gtest/gtest.h>

#include "show_fixture.hpp"

namespace orv::show {
namespace {

using nlohmann::json;
using testing::entry;

// Checks how a phone request's token and singer names are read from its JSON, and how reconciling
// a delivered batch updates both the line's reservations and the pending list. A request stays
// pending while its token still has a place in the line.
TEST(PendingRequests, TokenAndNamesFollowTheMemberRules) {
  struct Case {
    json request;
    std::optional<std::string> token;
    std::vector<std::string> names;
  };
  // The reservation id outranks "key", and a null or a number there gives no token instead of
  // falling back. Names come from singer_name, assignTo, then singer_names, skipping the 3.
  const std::vector<Case> cases = {
      {"a bare string", {}, {}},
      {json::object(), {}, {}},
      {{{"key", "k1"}}, "k1", {}},
      {{{"rotation_reservation_id", "r1"}, {"key", "k1"}}, "r1", {}},
      {{{"rotation_reservation_id", nullptr}, {"key", "k1"}}, {}, {}},
      {{{"rotation_reservation_id", 7}}, {}, {}},
      {{{"key", "k"},
        {"singer_names", {"Cy", 3, "Dot"}},
        {"assignTo", "Ben"},
        {"singer_name", "Ada"}},
       "k",
       {"Ada", "Ben", "Cy", "Dot"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pending_request_token(c.request), c.token) << c.request.dump();
    const auto info = pending_request_info(c.request);
    EXPECT_EQ(info.token, c.token) << c.request.dump();
    EXPECT_EQ(info.names, c.names) << c.request.dump();
  }
}

TEST(PendingRequests, ReconcileReservesAndKeepsOnlyLivePlaces) {
  rotation::Line line;
  line.slots.emplace_back(entry(1, "Ada"));
  line.settled_reservations = {"old"};
  PendingRequests pending;
  reconcile_pending_requests(
      line, pending,
      {json{{"key", "new"}, {"singer_name", "ada"}}, json{{"key", "old"}}, "no token"});
  // "old" is already settled, so it is dropped; the tokenless request stays because this batch
  // delivered it.
  EXPECT_EQ(pending, (PendingRequests{json{{"key", "new"}, {"singer_name", "ada"}}, "no token"}));
  ASSERT_TRUE(line.incoming_identities.contains("new"));
  // "ada" is matched to Ada without regard to letter case.
  EXPECT_EQ(line.incoming_identities.at("new").at("ada"), testing::U(1));
  EXPECT_FALSE(line.incoming_reservations.contains("old"));

  // A later call without the live request still keeps it; the tokenless one goes.
  reconcile_pending_requests(line, pending, {});
  EXPECT_EQ(pending, (PendingRequests{json{{"key", "new"}, {"singer_name", "ada"}}}));
}

}  // namespace
}  // namespace orv::show
