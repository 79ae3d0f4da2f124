#pragma once
// An owner for short-lived worker threads that would otherwise be detached: each runs with a
// stop token, finished ones are joined as new ones start, and `stop_and_join` asks every one to
// stop and waits for them, so nothing runs past the owner's end.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <stop_token>
#include <thread>

namespace orv {

class ThreadGroup {
 public:
  ThreadGroup() = default;
  ~ThreadGroup();  // stop_and_join()
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;

  // Runs `body` on a new thread. False, with nothing started, once the group has been stopped;
  // throws std::system_error when no thread can be created.
  bool start(std::move_only_function<void(std::stop_token)> body);

  // Asks every thread to stop, waits for all of them, and refuses later starts. Must not be
  // called from one of the group's threads. Idempotent.
  void stop_and_join();

  // Threads started and not yet finished.
  std::size_t running() const;

  // Sleeps `duration` unless `stop` is requested first; false when it was.
  static bool sleep_for(std::stop_token stop, std::chrono::nanoseconds duration);

 private:
  struct Worker {
    std::jthread thread;
    bool done = false;
  };

  mutable std::mutex mutex_;
  std::list<Worker> workers_;
  bool stopped_ = false;
};

}  // namespace orv
