/*
 * Checks that a command's reply handle hands its sink one answer, whether the command answers,
 * drops the handle or has it replaced.
 */
#include "core/shell/reply.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace orv::shell {
namespace {

TEST(Reply, AnswersExactlyOnce) {
  std::vector<Answer> got;
  {
    Reply r("get_singers", [&](Answer a) { got.push_back(std::move(a)); });
    EXPECT_FALSE(r.answered());
    EXPECT_TRUE(r.ok(nlohmann::ordered_json::array()));
    // Late answers return false and never reach the sink, so the first one stands.
    EXPECT_FALSE(r.error("late"));
    EXPECT_FALSE(r.ok(1));
    EXPECT_TRUE(r.answered());
  }
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].ok);
  EXPECT_EQ(got[0].value, nlohmann::ordered_json::array());
}

TEST(Reply, DroppedUnansweredStillAnswers) {
  std::vector<Answer> got;
  {
    Reply r("scan_library_cmd", [&](Answer a) { got.push_back(std::move(a)); });
    Reply moved = std::move(r);  // the moved-from handle owns nothing
  }
  ASSERT_EQ(got.size(), 1u);
  EXPECT_FALSE(got[0].ok);
  EXPECT_EQ(got[0].value, "Command scan_library_cmd ended without answering");
}

TEST(Reply, ReplacedUnansweredStillAnswers) {
  std::vector<Answer> got;
  Reply r("a", [&](Answer a) { got.push_back(std::move(a)); });
  // Move assignment must answer for "a" before taking over the state of "b"; otherwise the sink of
  // "a" would be lost without a call.
  r = Reply("b", [&](Answer a) { got.push_back(std::move(a)); });
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].value, "Command a ended without answering");
  r.ok(nullptr);
  EXPECT_EQ(got.size(), 2u);
}

}  // namespace
}  // namespace orv::shell
