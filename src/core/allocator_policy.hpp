#pragma once
// How this process uses the C library's allocator, decided in one place: the policy set once at
// start-up, and the hook through which work that frees much memory in bursts hands it back.
#include <atomic>
#include <chrono>
#include <functional>
#include <limits>

namespace orv {

// Sets the process's allocator policy (how many heaps its threads share). Called once at
// start-up, before any other thread runs.
void set_allocator_policy();

// A burst of work has ended: the memory it left free inside the allocator's per-thread pools goes
// back to the system. At once, unless it last went back less than a second ago, as each return
// walks every pool and flushes the page tables of every processor (done after every burst of a
// busy night's catalog searches, that took an eighth of the program's time); a return put off so
// is owed, and the caller makes it at its next quiet moment with `return_owed_free_memory`.
// Called from any thread; a return takes a while, so not from one that must answer promptly.
void return_free_memory();
bool free_memory_owed();
void return_owed_free_memory();

// The rate limit behind those three, apart from the process's allocator.
class FreeMemoryReturns {
 public:
  using Clock = std::chrono::steady_clock;

  FreeMemoryReturns(std::function<void()> give_back, Clock::duration least_interval);

  // A burst has ended: gives the memory back unless the last return was within the interval,
  // and then owes it.
  void after_burst(Clock::time_point now);
  bool owed() const { return owed_.load(); }
  // Makes a return that is owed, whenever the last one was.
  void return_owed(Clock::time_point now);

 private:
  void give_back_unless_within(Clock::time_point now, Clock::duration interval);

  const std::function<void()> give_back_;
  const Clock::duration least_interval_;
  std::atomic<bool> owed_{false};
  // Of the last return; the first burst always gives back.
  std::atomic<Clock::rep> last_{std::numeric_limits<Clock::rep>::min() / 2};
};

}  // namespace orv
