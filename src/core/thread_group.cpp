#include "core/thread_group.hpp"

#include <utility>

namespace orv {

ThreadGroup::~ThreadGroup() {
  stop_and_join();
}

bool ThreadGroup::start(std::move_only_function<void(std::stop_token)> body) {
  // Declared before the guard, so the finished threads are joined after the mutex is released.
  std::list<Worker> finished;
  std::lock_guard g(mutex_);
  if (stopped_) return false;
  for (auto it = workers_.begin(); it != workers_.end();) {
    auto next = std::next(it);
    if (it->done) finished.splice(finished.end(), workers_, it);
    it = next;
  }
  workers_.emplace_back();
  auto slot = std::prev(workers_.end());
  try {
    // The thread marks its own slot when it ends; slots leave the list only under the mutex and
    // only once marked, so the iterator stays valid for as long as the thread runs.
    slot->thread = std::jthread([this, slot, body = std::move(body)](std::stop_token stop) mutable {
      body(stop);
      std::lock_guard done(mutex_);
      slot->done = true;
    });
  } catch (...) {
    workers_.erase(slot);
    throw;
  }
  return true;
}

void ThreadGroup::stop_and_join() {
  std::list<Worker> all;
  {
    std::lock_guard g(mutex_);
    stopped_ = true;
    for (auto& w : workers_) w.thread.request_stop();
  }
  // Joined outside the mutex: each thread takes it once more to mark itself done.
  for (;;) {
    std::jthread next;
    {
      std::lock_guard g(mutex_);
      if (workers_.empty()) break;
      next = std::move(workers_.front().thread);
    }
    if (next.joinable()) next.join();
    std::lock_guard g(mutex_);
    workers_.pop_front();
  }
}

std::size_t ThreadGroup::running() const {
  std::lock_guard g(mutex_);
  std::size_t n = 0;
  for (const auto& w : workers_)
    if (!w.done) ++n;
  return n;
}

bool ThreadGroup::sleep_for(std::stop_token stop, std::chrono::nanoseconds duration) {
  std::mutex m;
  std::condition_variable_any wake;
  std::unique_lock l(m);
  return !wake.wait_for(l, stop, duration, [] { return false; }) && !stop.stop_requested();
}

}  // namespace orv
