#pragma once
// A value and the mutex that guards it. Access only through `lock()` (or `with`), so the value is
// never touched without its mutex.
#include <mutex>
#include <utility>

namespace orv {

template <typename T>
class Guarded {
 public:
  template <typename... Args>
  explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}

  class Locked {
   public:
    Locked(std::mutex& m, T& v) : lock_(m), value_(&v) {}
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }
    T& get() const { return *value_; }

   private:
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  Locked lock() { return Locked(mutex_, value_); }

  template <typename F>
  decltype(auto) with(F&& f) {
    std::lock_guard<std::mutex> g(mutex_);
    return std::forward<F>(f)(value_);
  }

 private:
  std::mutex mutex_;
  T value_;
};

}  // namespace orv
