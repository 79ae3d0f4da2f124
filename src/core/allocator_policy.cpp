#include "core/allocator_policy.hpp"

#include <cstdlib>
#include <utility>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace orv {

namespace {

FreeMemoryReturns& process_returns() {
  static FreeMemoryReturns returns(
      [] {
#if defined(__GLIBC__)
        ::malloc_trim(0);
#endif
      },
      std::chrono::seconds(1));
  return returns;
}

}  // namespace

void set_allocator_policy() {
#if defined(__GLIBC__)
  // glibc gives each thread that allocates at once its own heap, up to eight per core. The
  // blocking pool's sixteen threads take turns with the search connections, whose caches and
  // orders stay allocated in the heap of whichever thread built them, so each of some forty
  // heap regions kept free pieces of its own: a busy night held 40 MB more after five minutes,
  // where two heaps shared by all hold 12 MB more (each thread's small-block cache still spares
  // the lock). A host's own setting stands.
  if (std::getenv("MALLOC_ARENA_MAX") == nullptr) ::mallopt(M_ARENA_MAX, 2);
#endif
}

void return_free_memory() {
  process_returns().after_burst(FreeMemoryReturns::Clock::now());
}

bool free_memory_owed() {
  return process_returns().owed();
}

void return_owed_free_memory() {
  process_returns().return_owed(FreeMemoryReturns::Clock::now());
}

FreeMemoryReturns::FreeMemoryReturns(std::function<void()> give_back,
                                     Clock::duration least_interval)
    : give_back_(std::move(give_back)), least_interval_(least_interval) {}

void FreeMemoryReturns::after_burst(Clock::time_point now) {
  owed_ = true;
  give_back_unless_within(now, least_interval_);
}

void FreeMemoryReturns::return_owed(Clock::time_point now) {
  if (owed_) give_back_unless_within(now, Clock::duration::zero());
}

// Bursts end on several workers at once: one of them gives back, the others find it done.
void FreeMemoryReturns::give_back_unless_within(Clock::time_point now, Clock::duration interval) {
  const Clock::rep at = now.time_since_epoch().count();
  Clock::rep last = last_.load();
  if (at - last < interval.count() || !last_.compare_exchange_strong(last, at)) return;
  owed_ = false;
  give_back_();
}

}  // namespace orv
