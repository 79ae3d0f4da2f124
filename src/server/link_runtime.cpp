#include "server/link_runtime.hpp"

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <mutex>
#include <optional>

#include "core/log.hpp"

namespace orv::server {

namespace asio = boost::asio;

struct LinkRuntime::Impl {
  asio::io_context io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard{
      asio::make_work_guard(io)};
  std::mutex mutex;
  std::vector<std::thread> workers;
};

LinkRuntime::LinkRuntime(unsigned workers) : impl_(std::make_unique<Impl>()) {
  if (workers == 0) workers = std::max(2u, std::thread::hardware_concurrency());
  try {
    for (unsigned i = 0; i < workers; ++i)
      impl_->workers.emplace_back([io = &impl_->io] {
        for (;;) {
          try {
            io->run();
            return;
          } catch (const std::exception& e) {
            // One failed handler must not take the other tasks down with it.
            logf("server", "runtime task failed: {}", e.what());
          }
        }
      });
  } catch (...) {
    shutdown();
    throw;
  }
}

LinkRuntime::~LinkRuntime() {
  shutdown();
}

asio::io_context& LinkRuntime::io() {
  return impl_->io;
}

void LinkRuntime::shutdown() {
  std::vector<std::thread> workers;
  {
    std::lock_guard g(impl_->mutex);
    impl_->guard.reset();
    workers.swap(impl_->workers);
  }
  impl_->io.stop();
  for (auto& t : workers)
    if (t.joinable()) t.join();
}

}  // namespace orv::server
