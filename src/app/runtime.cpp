#include "app/runtime.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <mutex>
#include <optional>

#include "core/bounded_wait.hpp"
#include "core/io_threads.hpp"
#include "core/log.hpp"

namespace orv::app {

namespace asio = boost::asio;

struct Runtime::Impl {
  asio::io_context io;
  std::optional<IoThreads> workers;
  std::unique_ptr<asio::thread_pool> blocking;
  std::mutex mutex;  // guards `stopping` and every post into the pools
  bool stopping = false;
  bool joined = false;
};

Runtime::Runtime() : Runtime(Options{}) {}

Runtime::Runtime(Options options) : impl_(std::make_shared<Impl>()) {
  unsigned blocking = options.blocking_threads == 0 ? 16u : options.blocking_threads;
  impl_->blocking = std::make_unique<asio::thread_pool>(blocking);
  // A handler that throws must not take the worker down with it.
  impl_->workers.emplace(impl_->io, options.workers, "runtime", "a task ended with an exception");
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

bool Runtime::begin_shutdown(Impl& impl) {
  std::lock_guard<std::mutex> g(impl.mutex);
  if (impl.joined) return false;
  impl.stopping = true;
  impl.joined = true;
  return true;
}

void Runtime::join_all(Impl& impl) {
  // Work that is running finishes; work still queued is destroyed with the pool, which tells
  // any task waiting for it that it was cancelled.
  impl.blocking->stop();
  impl.blocking->join();
  impl.blocking.reset();
  if (impl.workers) impl.workers->stop();
}

void Runtime::shutdown() {
  if (begin_shutdown(*impl_)) join_all(*impl_);
}

bool Runtime::shutdown_within(std::chrono::milliseconds limit) {
  if (!begin_shutdown(*impl_)) return true;
  return finish_within("The runtime's work (commands still running)", limit,
                       [impl = impl_] { join_all(*impl); });
}

}  // namespace orv::app
