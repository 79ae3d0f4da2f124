/*
 * Ties an Asio io_context to the worker threads that run it. The destructor goes through
 * shutdown(), so an owner may stop the workers early or leave it to destruction.
 */
#include "server/link_runtime.hpp"

#include <boost/asio/io_context.hpp>

#include "core/io_threads.hpp"

namespace orv::server {

struct LinkRuntime::Impl {
  explicit Impl(unsigned n) : workers(io, n, "server", "runtime task failed") {}

  boost::asio::io_context io;
  IoThreads workers;  // declared after `io`, which it runs
};

LinkRuntime::LinkRuntime(unsigned workers) : impl_(std::make_unique<Impl>(workers)) {}

LinkRuntime::~LinkRuntime() {
  shutdown();
}

boost::asio::io_context& LinkRuntime::io() {
  return impl_->io;
}

void LinkRuntime::shutdown() {
  impl_->workers.stop();
}

}  // namespace orv::server
