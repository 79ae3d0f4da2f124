#pragma once
// Waiting in tests for something another thread or process does. A test waits on the condition
// itself, never on a fixed pause: the deadline is only reached when the test fails, so it is
// generous (a slow machine shared with other builds still makes it in time).
//
//   ASSERT_TRUE(wait_until([&] { return fs::exists(path); }, 10s));
//
// A condition that does its own waiting (a read with a time-out, a render of the next block)
// looks again at once with `every` = 0.
#include <chrono>
#include <thread>

namespace orv::testing {

// Looks at `condition` until it holds, pausing `every` between looks, for at most `timeout`.
// Whether it held; when it did not, the last look came after the deadline.
template <typename Condition>
bool wait_until(Condition&& condition, std::chrono::milliseconds timeout,
                std::chrono::milliseconds every = std::chrono::milliseconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const bool last = std::chrono::steady_clock::now() >= deadline;
    if (condition()) return true;
    if (last) return false;
    if (every.count() > 0) std::this_thread::sleep_for(every);
  }
}

}  // namespace orv::testing
