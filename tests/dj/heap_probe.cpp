/*
 * Replaces the global operator new and delete, so ordinary code under test is measured without
 * changes to it. Each allocation passes through two independent gates: the calling thread's
 * counting flag, and a process-wide flag that feeds the live and peak byte totals.
 */
#include "heap_probe.hpp"

#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace orv::dj::testing::heap {

thread_local bool counting = false;
thread_local std::size_t allocations = 0;
thread_local std::size_t frees = 0;

namespace {
std::atomic<bool> tracking{false};
std::atomic<std::int64_t> live{0};
std::atomic<std::int64_t> peak{0};
}  // namespace

void start_peak() {
  live.store(0);
  peak.store(0);
  tracking.store(true);
}

std::size_t stop_peak() {
  tracking.store(false);
  return static_cast<std::size_t>(peak.load());
}

void taken(void* p) {
  if (!tracking.load(std::memory_order_relaxed)) return;
  // The usable size may exceed the request, but delete can read the same figure back from the
  // pointer alone.
  const auto n = static_cast<std::int64_t>(malloc_usable_size(p));
  const std::int64_t now = live.fetch_add(n) + n;
  std::int64_t seen = peak.load();
  // A failed exchange reloads seen, so the loop ends once another thread has stored a higher peak.
  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
  }
}

void given_back(void* p) {
  if (tracking.load(std::memory_order_relaxed)) {
    live.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)));
  }
}

}  // namespace orv::dj::testing::heap

#if ORV_COUNTS_ALLOCATIONS
void* operator new(std::size_t size) {
  using namespace orv::dj::testing::heap;
  if (counting) ++allocations;
  // malloc(0) may return null, which would be taken here for exhausted memory.
  if (void* p = std::malloc(size == 0 ? 1 : size)) {
    taken(p);
    return p;
  }
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  using namespace orv::dj::testing::heap;
  if (p == nullptr) return;
  if (counting) ++frees;
  // The size is read from the block, so this must come before free.
  given_back(p);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  operator delete(p);
}
#endif
