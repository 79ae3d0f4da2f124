#pragma once
// A value and the mutex that guards it. Access only through `lock()` (or `with`), so the value is
// never touched without its mutex. A cell made with `ranked(...)` has a lock rank
// (core/lock_rank.hpp), checked in builds with ORV_LOCK_RANKS.
#include <mutex>
#include <type_traits>
#include <utility>

#include "core/lock_rank.hpp"

namespace orv {

namespace detail {
template <typename... Args>
constexpr bool no_rank_tag =
    !std::disjunction_v<std::is_same<std::remove_cvref_t<Args>, RankedAs>...>;
}  // namespace detail

template <typename T>
class Guarded {
 public:
  template <typename... Args, typename = std::enable_if_t<detail::no_rank_tag<Args...>>>
  explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}
  template <typename... Args>
  explicit Guarded([[maybe_unused]] RankedAs rank, Args&&... args)
      : value_(std::forward<Args>(args)...) {
#ifdef ORV_LOCK_RANKS
    rank_ = rank.rank;
#endif
  }

  class Locked {
   public:
#ifdef ORV_LOCK_RANKS
    Locked(std::mutex& m, T& v, const LockRank& rank) : hold_(rank), lock_(m), value_(&v) {}
#else
    Locked(std::mutex& m, T& v, const LockRank&) : lock_(m), value_(&v) {}
#endif
    T& operator*() const {
      return *value_;
    }
    T* operator->() const {
      return value_;
    }
    T& get() const {
      return *value_;
    }

   private:
#ifdef ORV_LOCK_RANKS
    RankHold hold_;  // checked before the mutex is taken, released after it
#endif
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  Locked lock() {
    return Locked(mutex_, value_, rank());
  }

  template <typename F>
  decltype(auto) with(F&& f) {
#ifdef ORV_LOCK_RANKS
    RankHold hold(rank_);
#endif
    std::lock_guard<std::mutex> g(mutex_);
    return std::forward<F>(f)(value_);
  }

 private:
#ifdef ORV_LOCK_RANKS
  const LockRank& rank() const {
    return rank_;
  }
#else
  static const LockRank& rank() {
    static constexpr LockRank none{};
    return none;
  }
#endif

  std::mutex mutex_;
  T value_;
#ifdef ORV_LOCK_RANKS
  LockRank rank_{};
#endif
};

}  // namespace orv
