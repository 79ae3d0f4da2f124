#include "app/runtime.hpp"

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/log.hpp"

namespace orv::app {

namespace asio = boost::asio;

struct Runtime::Impl {
  asio::io_context io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
  std::vector<std::thread> workers;
  std::unique_ptr<asio::thread_pool> blocking;
  std::mutex mutex;  // guards `stopping` and every post into the pools
  bool stopping = false;
  bool joined = false;
};

Runtime::Runtime() : Runtime(Options{}) {}

Runtime::Runtime(Options options) : impl_(std::make_unique<Impl>()) {
  unsigned workers = options.workers;
  if (workers == 0) workers = std::max(2u, std::thread::hardware_concurrency());
  unsigned blocking = options.blocking_threads == 0 ? 16u : options.blocking_threads;
  impl_->blocking = std::make_unique<asio::thread_pool>(blocking);
  impl_->guard.emplace(impl_->io.get_executor());
  impl_->workers.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) {
    impl_->workers.emplace_back([io = &impl_->io] {
      for (;;) {
        try {
          io->run();
          return;
        } catch (const std::exception& e) {
          // A handler that throws must not take the worker down with it.
          orv::logf("runtime", "a task ended with an exception: {}", e.what());
        } catch (...) {
          orv::log_line("runtime", "a task ended with an unknown exception");
        }
      }
    });
  }
}

Runtime::~Runtime() {
  shutdown();
}

void Runtime::spawn(std::move_only_function<void()> task) {
  std::unique_lock<std::mutex> g(impl_->mutex);
  if (impl_->stopping) {
    g.unlock();
    task = nullptr;  // its owner notices through its destructor
    return;
  }
  asio::post(impl_->io, std::move(task));
}

void Runtime::spawn_blocking(std::move_only_function<void()> work) {
  std::unique_lock<std::mutex> g(impl_->mutex);
  if (impl_->stopping) {
    g.unlock();
    work = nullptr;
    return;
  }
  asio::post(*impl_->blocking, [w = std::move(work)]() mutable {
    try {
      w();
    } catch (const std::exception& e) {
      orv::logf("runtime", "blocking work ended with an exception: {}", e.what());
    } catch (...) {
      orv::log_line("runtime", "blocking work ended with an unknown exception");
    }
  });
}

boost::asio::io_context& Runtime::io() {
  return impl_->io;
}

void Runtime::shutdown() {
  {
    std::lock_guard<std::mutex> g(impl_->mutex);
    if (impl_->joined) return;
    impl_->stopping = true;
    impl_->joined = true;
  }
  // Work that is running finishes; work still queued is destroyed with the pool, which tells
  // any task waiting for it that it was cancelled.
  impl_->blocking->stop();
  impl_->blocking->join();
  impl_->blocking.reset();
  impl_->guard.reset();
  impl_->io.stop();
  for (auto& t : impl_->workers) t.join();
  impl_->workers.clear();
}

}  // namespace orv::app
