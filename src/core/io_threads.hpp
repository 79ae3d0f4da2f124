#pragma once
// Threads that run one Asio io_context until they are stopped: the worker loop of the runtimes
// and of the browser bridge.
#include <memory>
#include <string>

namespace boost::asio {
class io_context;
}

namespace orv {

class IoThreads {
 public:
  // Starts `threads` threads (0: one per processor, at least 2) that run `io`; a work guard keeps
  // them running while it has nothing to do. A handler that throws does not end its thread: one
  // line "<component>: <failure>: <reason>" goes to stderr and the thread runs on. Throws
  // std::system_error when a thread cannot be created, after stopping the ones started.
  IoThreads(boost::asio::io_context& io, unsigned threads, std::string component,
            std::string failure);
  ~IoThreads();  // stop()
  IoThreads(const IoThreads&) = delete;
  IoThreads& operator=(const IoThreads&) = delete;

  // Drops the work guard, stops the context (handlers not yet run stay queued in it) and joins
  // the threads. Idempotent and safe from several threads; never from one of its own.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orv
