#pragma once
// Lock ranks: the order in which a thread may take the program's locks, checked while it runs.
//
// A ranked lock may be taken only while every ranked lock the thread holds has a lower level;
// taking one out of order (or a second of the same level) ends the program with a line naming
// both locks, before it blocks, so a would-be deadlock shows in the first test that takes the
// wrong path, not only in the run where two threads meet. Unranked locks are not checked.
//
// The checks are compiled in when ORV_LOCK_RANKS is defined (the CMake option ORV_LOCK_RANKS,
// on in debug builds and in the sanitizer builds); elsewhere a ranked lock is a plain mutex and
// costs nothing more.
//
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orv {

struct LockRank {
  std::uint16_t level = 0;  // 0: unranked
  std::string_view name;
};

// The ranks of the locks whose order matters, outermost first: a lock may be taken under one
// with a lower level. Locks of unrelated parts have levels far apart.
namespace lock_rank {
// The live show, then the local server state, then the catalog database state.
inline constexpr LockRank kLiveShow{100, "live show"};
inline constexpr LockRank kLocalServer{110, "local server state"};
inline constexpr LockRank kDatabase{120, "database state"};
// The DJ host. The engine before the state emitter. The automix runner's slot is never held
// while the engine is taken (nor taken while the engine is held; a rank checks one direction,
// and this is the one checked); it comes before a runner's own lock and the summaries' lock,
// which are never held together, and before the master fade's restore level, a leaf.
inline constexpr LockRank kDjEngine{200, "DJ engine"};
inline constexpr LockRank kDjAutomixRunnerSlot{230, "DJ automix runner slot"};
inline constexpr LockRank kDjAutomixRunner{231, "DJ automix runner"};
inline constexpr LockRank kDjAutomixSummaries{232, "DJ automix summaries"};
inline constexpr LockRank kDjMasterFadeRestore{240, "DJ master fade restore"};
// The state emitter's slot is held only to swap its handle: a leaf after all of these.
inline constexpr LockRank kDjStateEmitter{245, "DJ state emitter"};
// The DJ host's analysis: the worker, then its queue, then the current track.
inline constexpr LockRank kDjAnalysisWorker{250, "DJ analysis worker"};
inline constexpr LockRank kDjAnalysisQueue{251, "DJ analysis queue"};
inline constexpr LockRank kDjAnalysisCurrent{252, "DJ analysis current track"};
// The karaoke player's CD+G: the interpreter, then the last frame sent.
inline constexpr LockRank kCdgPlayer{300, "CD+G player"};
inline constexpr LockRank kLastCdgFrame{301, "last CD+G frame"};
}  // namespace lock_rank

// The ranked locks one thread holds, in the order taken. Fixed room: a thread never holds more
// than a handful of locks.
class HeldRanks {
 public:
  static constexpr std::size_t kRoom = 32;

  // Records `rank` as taken; the text of the violation when it is out of order (it is then
  // not recorded).
  std::optional<std::string> acquire(const LockRank& rank);
  // Forgets the latest record of `rank` (locks may be released out of the order taken).
  void release(const LockRank& rank);
  std::size_t size() const { return count_; }

 private:
  LockRank held_[kRoom];
  std::size_t count_ = 0;
};

// The calling thread's checks: `acquire` ends the program on a violation. Unranked locks pass.
void lock_rank_acquire(const LockRank& rank);
void lock_rank_release(const LockRank& rank);

// A tag that gives a `Guarded` value its rank: `Guarded<T> cell{ranked(lock_rank::kX), ...}`.
struct RankedAs {
  LockRank rank;
};
constexpr RankedAs ranked(LockRank rank) {
  return RankedAs{rank};
}

// While alive, the thread holds `rank` (for locks that are not a `Guarded`).
class RankHold {
 public:
#ifdef ORV_LOCK_RANKS
  explicit RankHold(const LockRank& rank) : rank_(rank) {
    lock_rank_acquire(rank_);
  }
  ~RankHold() {
    if (held_) lock_rank_release(rank_);
  }
  RankHold(RankHold&& o) noexcept : rank_(o.rank_), held_(o.held_) {
    o.held_ = false;
  }
  RankHold& operator=(RankHold&& o) noexcept {
    if (this != &o) {
      if (held_) lock_rank_release(rank_);
      rank_ = o.rank_;
      held_ = o.held_;
      o.held_ = false;
    }
    return *this;
  }
#else
  explicit RankHold(const LockRank&) {}
  RankHold(RankHold&&) noexcept = default;
  RankHold& operator=(RankHold&&) noexcept = default;
#endif
  RankHold(const RankHold&) = delete;
  RankHold& operator=(const RankHold&) = delete;

 private:
#ifdef ORV_LOCK_RANKS
  LockRank rank_;
  bool held_ = true;
#endif
};

}  // namespace orv
