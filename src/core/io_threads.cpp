/*
 * Runs one io_context on several threads, each looping in Impl::run until the context stops. The
 * constructor takes the work guard before any thread starts; a failed start and the destructor
 * both end in stop().
 */
#include "core/io_threads.hpp"

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/log.hpp"

namespace orv {

namespace asio = boost::asio;

struct IoThreads::Impl {
  asio::io_context& io;
  std::string component;
  std::string failure;
  std::mutex mutex;  // guards `guard` and `threads`
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
  std::vector<std::thread> threads;

  void run() {
    for (;;) {
      try {
        // Asio allows run() to be called again after a handler's exception without restart().
        io.run();
        return;
      } catch (const std::exception& e) {
        logf(component, "{}: {}", failure, e.what());
      } catch (...) {
        logf(component, "{}: unknown exception", failure);
      }
    }
  }
};

IoThreads::IoThreads(asio::io_context& io, unsigned threads, std::string component,
                     std::string failure)
    : impl_(std::make_unique<Impl>(io, std::move(component), std::move(failure))) {
  // hardware_concurrency() may return 0 when the count is unknown; the maximum turns that into 2.
  if (threads == 0) threads = std::max(2u, std::thread::hardware_concurrency());
  impl_->guard.emplace(io.get_executor());
  try {
    impl_->threads.reserve(threads);
    for (unsigned i = 0; i < threads; ++i)
      impl_->threads.emplace_back([impl = impl_.get()] { impl->run(); });
  } catch (...) {
    // The destructor does not run when the constructor throws, and destroying a joinable
    // std::thread terminates the process.
    stop();
    throw;
  }
}

IoThreads::~IoThreads() {
  stop();
}

void IoThreads::stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard g(impl_->mutex);
    impl_->guard.reset();
    // Leaves the member empty, so a repeated call joins nothing twice.
    threads.swap(impl_->threads);
  }
  impl_->io.stop();
  for (auto& t : threads)
    if (t.joinable()) t.join();
}

}  // namespace orv
