// The phones' browsing kept fair: one browse per phone with the host, the newest waiting, and
// where each page goes (the phone that asked, nobody, or every phone).
#include "server/phone_browses.hpp"

#include <gtest/gtest.h>

namespace orv::server {
namespace {

using namespace std::chrono_literals;
using Clock = PhoneBrowses::Clock;
using To = PhoneBrowses::Delivery::To;

link::BrowseLibraryForwarded browse(std::string id, std::string query = "q") {
  return link::BrowseLibraryForwarded{std::move(id), "Ann", std::move(query), 1, 20};
}

const Clock::time_point t0{};

// A phone asking while its browse is with the host waits, the newest question in place of the
// older ones; the answer brings its page back under the phone's id and sends the newest waiting.
TEST(PhoneBrowses, OneBrowsePerPhoneWithTheHostAndTheNewestWaits) {
  PhoneBrowses browses("run");
  auto first = browses.ask("phone-a", browse("a1", "abba"), t0);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->request_id, "browse-run-0");
  EXPECT_EQ(first->query, "abba");
  EXPECT_EQ(first->singer_name, "Ann");
  for (int i = 2; i <= 50; ++i)
    EXPECT_FALSE(
        browses.ask("phone-a", browse("a" + std::to_string(i), std::to_string(i)), t0 + 1ms));
  // Another phone is not held up by the first one's questions.
  auto other = browses.ask("phone-b", browse("b1"), t0 + 2ms);
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->request_id, "browse-run-1");

  auto answered = browses.answer("browse-run-0", t0 + 10ms);
  EXPECT_EQ(answered.page.to, To::one_phone);
  EXPECT_EQ(answered.page.connection_id, "phone-a");
  EXPECT_EQ(answered.page.request_id, "a1");
  ASSERT_TRUE(answered.next.has_value());
  EXPECT_EQ(answered.next->query, "50");
  EXPECT_EQ(answered.next->request_id, "browse-run-2");

  auto last = browses.answer("browse-run-2", t0 + 20ms);
  EXPECT_EQ(last.page.request_id, "a50");
  EXPECT_FALSE(last.next.has_value());
  EXPECT_EQ(browses.answer("browse-run-1", t0 + 20ms).page.request_id, "b1");
  EXPECT_EQ(browses.phones(), 0u);
}

// Pages under the server's own ids go to the phone that asked or to nobody, never to every phone;
// only an id the server never handed out goes to every phone.
TEST(PhoneBrowses, PagesNobodyWaitsForAreDropped) {
  PhoneBrowses browses("run", 9s);
  ASSERT_TRUE(browses.ask("phone-a", browse("a1"), t0));  // browse-run-0
  ASSERT_TRUE(browses.ask("phone-b", browse("b1"), t0));  // browse-run-1
  ASSERT_TRUE(browses.ask("phone-c", browse("c1"), t0));  // browse-run-2
  EXPECT_EQ(browses.answer("browse-run-0", t0 + 1s).page.to, To::one_phone);
  browses.forget("phone-b");

  struct Case {
    const char* why;
    std::string id;
    Clock::time_point at;
    To to;
  };
  const Case cases[] = {
      {"answered already", "browse-run-0", t0 + 2s, To::nobody},
      {"its phone has left", "browse-run-1", t0 + 2s, To::nobody},
      {"given up: past its time", "browse-run-2", t0 + 9s, To::nobody},
      {"handed out later than any", "browse-run-3", t0 + 2s, To::every_phone},
      {"another run's", "browse-old-1", t0 + 2s, To::every_phone},
      {"not in the server's form", "browse-run-01", t0 + 2s, To::every_phone},
      {"a phone's own", "a1", t0 + 2s, To::every_phone},
      {"empty", "", t0 + 2s, To::every_phone},
  };
  for (const auto& c : cases) EXPECT_EQ(browses.answer(c.id, c.at).page.to, c.to) << c.why;
}

// A browse the host leaves unanswered is given up at its time, counted from the phone's question:
// the browse waiting behind it goes then, unless it has outlived its own time as well.
TEST(PhoneBrowses, AnUnansweredBrowseIsGivenUpAndTheWaitingOneSent) {
  PhoneBrowses browses("run", 9s);
  ASSERT_TRUE(browses.ask("phone-a", browse("a1"), t0));
  EXPECT_FALSE(browses.ask("phone-a", browse("a2"), t0 + 3s));
  EXPECT_EQ(browses.deadline("phone-a"), t0 + 9s);
  EXPECT_FALSE(browses.expire("phone-a", t0 + 9s - 1ms));

  auto next = browses.expire("phone-a", t0 + 9s);
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->request_id, "browse-run-1");
  EXPECT_EQ(browses.deadline("phone-a"), t0 + 12s);
  EXPECT_EQ(browses.answer("browse-run-0", t0 + 10s).page.to, To::nobody);
  // Given up by the time its page came: dropped, and the one waiting is too old to send.
  EXPECT_FALSE(browses.ask("phone-a", browse("a3"), t0 + 10s));
  auto late = browses.answer("browse-run-1", t0 + 22s);
  EXPECT_EQ(late.page.to, To::nobody);
  EXPECT_FALSE(late.next.has_value());
  EXPECT_FALSE(browses.deadline("phone-a"));
  EXPECT_EQ(browses.phones(), 0u);

  // A question after the one with the host ran out goes at once, in place of any waiting.
  ASSERT_TRUE(browses.ask("phone-a", browse("a4"), t0 + 30s));  // browse-run-2
  EXPECT_FALSE(browses.ask("phone-a", browse("a5"), t0 + 31s));
  auto fresh = browses.ask("phone-a", browse("a6"), t0 + 40s);
  ASSERT_TRUE(fresh.has_value());
  auto answered = browses.answer(fresh->request_id, t0 + 41s);
  EXPECT_EQ(answered.page.request_id, "a6");
  EXPECT_FALSE(answered.next.has_value()) << "a5 was older than a6";
}

// A browse that reached no host leaves the phone free to send its next one at once; the notice
// for any other id changes nothing.
TEST(PhoneBrowses, ABrowseThatReachedNoHostIsNotWithIt) {
  PhoneBrowses browses("run");
  auto lost = browses.ask("phone-a", browse("a1"), t0);
  ASSERT_TRUE(lost.has_value());
  browses.unsent("phone-a", "browse-run-9");
  EXPECT_FALSE(browses.ask("phone-a", browse("a2"), t0 + 1ms)) << "a1 is still with the host";
  browses.unsent("phone-a", lost->request_id);
  EXPECT_FALSE(browses.deadline("phone-a"));
  auto next = browses.ask("phone-a", browse("a3"), t0 + 2ms);
  ASSERT_TRUE(next.has_value());
  EXPECT_FALSE(browses.answer(next->request_id, t0 + 3ms).next) << "a2 went with the lost one";
  EXPECT_EQ(browses.answer(lost->request_id, t0 + 3ms).page.to, To::nobody);
}

}  // namespace
}  // namespace orv::server
