#include "core/allocator_policy.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace orv {
namespace {

using namespace std::chrono_literals;
using Clock = FreeMemoryReturns::Clock;

// However many bursts end, the memory goes back at most once a second; a burst that ends sooner
// owes its return, which the next quiet moment makes whenever the last return was.
TEST(FreeMemoryReturns, BurstsWithinASecondOweTheirReturnToTheNextQuietMoment) {
  int returns = 0;
  FreeMemoryReturns memory([&] { ++returns; }, 1s);
  const Clock::time_point t0{};  // the first burst gives back, however soon after the clock's start
  struct Step {
    bool burst;  // else a quiet moment
    Clock::duration at;
    int returns;
    bool owed;
  };
  const Step steps[] = {
      {false, 0ms, 0, false},     // nothing owed yet
      {true, 0ms, 1, false},      // the first burst
      {true, 400ms, 1, true},     // too soon
      {true, 900ms, 1, true},     //
      {false, 950ms, 2, false},   // the quiet moment makes it
      {false, 1200ms, 2, false},  // nothing owed
      {true, 1500ms, 2, true},    // within a second of the last return
      {true, 1950ms, 3, false},   // a second after it
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::chrono::duration_cast<std::chrono::milliseconds>(s.at).count());
    if (s.burst) {
      memory.after_burst(t0 + s.at);
    } else {
      memory.return_owed(t0 + s.at);
    }
    EXPECT_EQ(returns, s.returns);
    EXPECT_EQ(memory.owed(), s.owed);
  }
}

// Bursts end on several workers at the same moment: one of them gives back.
TEST(FreeMemoryReturns, WorkersEndingTogetherGiveBackOnce) {
  std::atomic<int> returns{0};
  FreeMemoryReturns memory([&] { ++returns; }, 1s);
  const Clock::time_point now = Clock::now();
  std::vector<std::thread> workers;
  for (int i = 0; i < 8; ++i)
    workers.emplace_back([&] {
      for (int k = 0; k < 1000; ++k) memory.after_burst(now);
    });
  for (auto& w : workers) w.join();
  EXPECT_EQ(returns.load(), 1);
  EXPECT_TRUE(memory.owed());
}

}  // namespace
}  // namespace orv
