/*
 * Tests the lock order rule on two levels. HeldRanks is first used alone, where acquire returns
 * nothing on success or the message naming both locks; then Guarded applies the rule to real
 * locks, where a violation ends the process. The Guarded tests need ORV_LOCK_RANKS, and a skipped
 * test takes their place without it.
 */
#include "core/lock_rank.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core/guarded.hpp"

namespace orv {
namespace {

constexpr LockRank kOuter{10, "outer"};
constexpr LockRank kInner{20, "inner"};
// Shares rank 20 with kInner under another name, to show that a new rank must be strictly higher
// than the one held.
constexpr LockRank kOtherInner{20, "other inner"};

TEST(HeldRanks, AcceptsAscendingRanksAndNamesBothLocksOfAnInversion) {
  HeldRanks held;
  EXPECT_EQ(held.acquire(kOuter), std::nullopt);
  EXPECT_EQ(held.acquire(LockRank{}), std::nullopt) << "unranked locks pass";
  EXPECT_EQ(held.acquire(kInner), std::nullopt);
  // Three acquisitions succeeded but two count, because the unranked lock is not recorded.
  EXPECT_EQ(held.size(), 2u);

  HeldRanks inverted;
  ASSERT_EQ(inverted.acquire(kInner), std::nullopt);
  EXPECT_EQ(inverted.acquire(kOuter),
            "lock order: \"outer\" (10) taken while \"inner\" (20) is held");
  EXPECT_EQ(inverted.acquire(kOtherInner),
            "lock order: \"other inner\" (20) taken while \"inner\" (20) is held")
      << "two locks of one level are never held together";
  EXPECT_EQ(inverted.size(), 1u) << "a refused rank is not recorded";
}

TEST(HeldRanks, ReleaseOutOfOrderForgetsTheRightLock) {
  HeldRanks held;
  ASSERT_EQ(held.acquire(kOuter), std::nullopt);
  ASSERT_EQ(held.acquire(kInner), std::nullopt);
  held.release(kOuter);  // a unique_lock moved elsewhere may end first
  EXPECT_EQ(held.size(), 1u);
  // Dropping the most recent entry instead of the matching one would have removed 20 and let 10
  // through.
  EXPECT_NE(held.acquire(kOuter), std::nullopt) << "inner is still held";
  held.release(kInner);
  EXPECT_EQ(held.acquire(kOuter), std::nullopt);
}

#ifdef ORV_LOCK_RANKS
TEST(LockRankDeathTest, GuardedTakenOutOfOrderEndsTheProgram) {
  // The threadsafe style runs the test binary again for the child process instead of only forking.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Guarded<int> outer(ranked(kOuter), 1);
  Guarded<int> inner(ranked(kInner), 2);
  {
    auto o = outer.lock();
    auto i = inner.lock();
    EXPECT_EQ(*o + *i, 3);
  }
  EXPECT_DEATH(
      {
        auto i = inner.lock();
        outer.with([](int&) {});
      },
      "lock order: \"outer\" \\(10\\) taken while \"inner\" \\(20\\) is held");
  // A RankHold counts as a held rank without any Guarded being locked. The pattern is a regular
  // expression, hence the escaped parentheses.
  EXPECT_DEATH(
      {
        RankHold hold(kInner);
        auto o = outer.lock();
      },
      "\"outer\" \\(10\\) taken while \"inner\"");
}

TEST(LockRank, EachThreadHasItsOwnRanksAndMovedLocksReleaseOnce) {
  Guarded<int> outer(ranked(kOuter), 0);
  Guarded<int> inner(ranked(kInner), 0);
  // This thread keeps rank 20 while the other takes rank 10, which a record shared between threads
  // would refuse.
  auto i = inner.lock();
  // Another thread holds nothing of this one's: it may take the outer lock.
  std::thread([&] { outer.with([](int& v) { ++v; }); }).join();
  // After two moves, i and moved still run their destructors at the end of the test, and must not
  // release the rank again.
  auto moved = std::move(i);
  { auto gone = std::move(moved); }
  // Released once, with the lock: the outer one may be taken again on this thread.
  EXPECT_EQ(*outer.lock(), 1);
}
#else
TEST(LockRankDeathTest, GuardedTakenOutOfOrderEndsTheProgram) {
  GTEST_SKIP() << "lock ranks are checked in builds with ORV_LOCK_RANKS";
}
#endif

}  // namespace
}  // namespace orv
