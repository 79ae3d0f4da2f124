#pragma once
// The dj tests' own operator new and delete (heap_probe.cpp): they count the allocations and
// frees of one thread, and measure the most memory taken at once from every thread, while asked.
#include <cstddef>

// Sanitizers bring their own allocation functions, so allocations are counted only without them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORV_COUNTS_ALLOCATIONS 0
#else
#define ORV_COUNTS_ALLOCATIONS 1
#endif

namespace orv::dj::testing::heap {

// Allocations and frees made on this thread while `counting` is set.
extern thread_local bool counting;
extern thread_local std::size_t allocations;
extern thread_local std::size_t frees;

// From start_peak() to stop_peak(), the bytes taken with operator new and not yet given back,
// on every thread; stop_peak() gives their most at any moment in between (blocks taken before
// the start and freed in between count against it).
void start_peak();
std::size_t stop_peak();

}  // namespace orv::dj::testing::heap
