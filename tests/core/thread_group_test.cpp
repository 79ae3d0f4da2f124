/*
 * Checks that a group of stoppable workers ends them on request, takes no more afterwards, and
 * lets finished ones drop out of its count.
 */
#include "core/thread_group.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "support/wait.hpp"

namespace orv {
namespace {

using namespace std::chrono_literals;

TEST(ThreadGroup, StopEndsSleepingWorkersAndRefusesNewOnes) {
  ThreadGroup group;
  std::atomic<int> woke{0};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(group.start([&](std::stop_token stop) {
      // An hour's sleep that the stop cuts short.
      if (!ThreadGroup::sleep_for(stop, 1h)) woke.fetch_add(1);
    }));
  }
  EXPECT_EQ(group.running(), 3u);
  // Once this returns no worker can still touch the captured locals, so the value of woke is
  // final.
  group.stop_and_join();
  EXPECT_EQ(woke.load(), 3);
  EXPECT_EQ(group.running(), 0u);
  bool ran = false;
  EXPECT_FALSE(group.start([&](std::stop_token) { ran = true; }));
  EXPECT_FALSE(ran);
}

TEST(ThreadGroup, FinishedWorkersAreJoinedAsNewOnesStart) {
  ThreadGroup group;
  std::atomic<int> done{0};
  for (int i = 0; i < 50; ++i)
    ASSERT_TRUE(group.start([&](std::stop_token) { done.fetch_add(1); }));
  testing::wait_until([&] { return group.running() == 0; }, 20s, 1ms);
  EXPECT_EQ(group.running(), 0u);
  EXPECT_EQ(done.load(), 50);
  // A default stop_token can never be asked to stop, so the sleep runs its full time and returns
  // true.
  EXPECT_TRUE(ThreadGroup::sleep_for(std::stop_token(), 1ms));
}

}  // namespace
}  // namespace orv
