#pragma once
// The async runtime: worker threads for task commands and network links, and a separate
// blocking pool for file, database and decoding work, so slow work never holds up the workers
// that serve sockets and timers.
#include <functional>
#include <memory>

namespace boost::asio {
class io_context;
}

namespace orv::app {

class Runtime {
 public:
  struct Options {
    unsigned workers = 0;           // 0: one per hardware thread, at least 2
    unsigned blocking_threads = 0;  // 0: 16
  };

  Runtime();
  explicit Runtime(Options options);
  ~Runtime();  // shuts down
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs `task` on a worker thread. Nothing waits for it; the task reports its own outcome.
  // After shutdown the task is dropped without running.
  void spawn(std::move_only_function<void()> task);
  // Runs `work` on the blocking pool. After shutdown the work is dropped without running.
  void spawn_blocking(std::move_only_function<void()> work);

  // The workers' context, for links and timers that live on the runtime.
  boost::asio::io_context& io();

  // Stops taking work, lets running blocking work finish, drops work that has not started (its
  // owners see it destroyed unrun), stops the workers and joins every thread. Idempotent; must
  // not be called from a runtime thread.
  void shutdown();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orv::app
