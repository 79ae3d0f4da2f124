#pragma once
// The async runtime: worker threads for task commands and network links, and a separate
// blocking pool for file, database and decoding work, so slow work never holds up the workers
// that serve sockets and timers.
#include <chrono>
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
  // The same, for the end of the process: waits at most `limit` (core/bounded_wait.hpp), since
  // running work may be stuck in a read that never ends. False, with one stderr line, when the
  // threads were left behind; they keep what they use alive. Idempotent with shutdown().
  bool shutdown_within(std::chrono::milliseconds limit);

 private:
  struct Impl;
  static bool begin_shutdown(Impl& impl);  // false when already stopped
  static void join_all(Impl& impl);
  // Shared with a shutdown left behind, which may outlive this object.
  std::shared_ptr<Impl> impl_;
};

}  // namespace orv::app
