#pragma once
// The dedicated runtime of the venue-network side: the local server's listener and connections
// and both host links run on its worker threads, apart from the runtime of the long commands.
// It lives in the local server state while a server or a link needs it.
#include <memory>

namespace boost::asio {
class io_context;
}

namespace orv::server {

class LinkRuntime {
 public:
  // `workers` 0: one per processor, at least 2. Throws std::system_error when a thread cannot
  // be created.
  explicit LinkRuntime(unsigned workers = 0);
  ~LinkRuntime();  // shutdown()
  LinkRuntime(const LinkRuntime&) = delete;
  LinkRuntime& operator=(const LinkRuntime&) = delete;

  boost::asio::io_context& io();

  // Cancels every task still on the runtime and joins its workers. Idempotent. Must not be
  // called from one of its own workers, nor while holding a lock that its tasks take (the
  // local server state's, for one).
  void shutdown();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orv::server
