/*
 * Checks each ranked lock against the ranks the thread already holds, kept in a thread-local list,
 * so the check itself needs no lock. Level 0 passes through acquire and release without a record.
 */
#include "core/lock_rank.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

namespace orv {

std::optional<std::string> HeldRanks::acquire(const LockRank& rank) {
  if (rank.level == 0) return std::nullopt;
  for (std::size_t i = 0; i < count_; ++i) {
    // Equal levels are refused too: with 110 held, both 100 and another 110 fail, while 120 is
    // recorded.
    if (held_[i].level >= rank.level)
      return fmt::format("lock order: \"{}\" ({}) taken while \"{}\" ({}) is held", rank.name,
                         rank.level, held_[i].name, held_[i].level);
  }
  if (count_ == kRoom)
    return fmt::format("lock order: \"{}\" taken with {} ranked locks held", rank.name, count_);
  held_[count_++] = rank;
  return std::nullopt;
}

void HeldRanks::release(const LockRank& rank) {
  if (rank.level == 0) return;
  for (std::size_t i = count_; i-- > 0;) {
    if (held_[i].level == rank.level) {
      // Closing the gap keeps the remaining ranks in the order taken.
      for (std::size_t j = i + 1; j < count_; ++j) held_[j - 1] = held_[j];
      --count_;
      return;
    }
  }
}

namespace {
thread_local HeldRanks this_thread_ranks;
}

void lock_rank_acquire(const LockRank& rank) {
  if (auto violation = this_thread_ranks.acquire(rank)) {
    std::fprintf(stderr, "%s\n", violation->c_str());
    std::fflush(stderr);
    std::abort();
  }
}

void lock_rank_release(const LockRank& rank) {
  this_thread_ranks.release(rank);
}

}  // namespace orv
