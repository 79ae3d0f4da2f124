#pragma once
// Inside the link test server only: its state, shared by the accepting side
// (link_test_server.cpp) and the sessions over each kind of stream (link_test_session_plain.cpp,
// link_test_session_tls.cpp), which alone instantiate Beast, each for its own stream.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "link_test_server.hpp"

namespace orv::hostlink::testing {

// One connection as the server's stop sees it: how to close it, whatever layer it is at now.
// All on the server's single thread.
struct SessionCtl {
  std::function<void()> close;
  std::function<void(std::string)> send;  // set once upgraded
};

struct LinkTestServer::Impl : std::enable_shared_from_this<Impl> {
  explicit Impl(ServerOptions o);

  void start();
  void stop();

  static boost::asio::awaitable<void> accept_loop(std::shared_ptr<Impl> self);
  // A session from its accepted TCP connection on, recording into the fields below.
  static boost::asio::awaitable<void> serve_plain(std::shared_ptr<Impl> self,
                                                  std::shared_ptr<SessionCtl> ctl,
                                                  boost::asio::ip::tcp::socket socket);
  static boost::asio::awaitable<void> serve_tls(std::shared_ptr<Impl> self,
                                                std::shared_ptr<SessionCtl> ctl,
                                                boost::asio::ip::tcp::socket socket);
  // Waits until the server stops the session.
  static boost::asio::awaitable<void> hold_open(std::shared_ptr<Impl> self, SessionCtl& ctl);

  // The session over a stream, once it is at the HTTP layer (link_test_session.hpp).
  template <class Stream>
  static boost::asio::awaitable<void> serve(std::shared_ptr<Impl> self,
                                            std::shared_ptr<SessionCtl> ctl, Stream stream);

  ServerOptions options;
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor;
  boost::asio::steady_timer hold;
  std::optional<boost::asio::ssl::context> tls;
  std::uint16_t port = 0;
  std::thread thread;
  std::vector<std::weak_ptr<SessionCtl>> sessions;  // server thread only
  // Set by stop(): a session whose coroutine starts after it closes at once instead of waiting.
  bool stopped = false;  // server thread only

  mutable std::mutex mutex;
  std::size_t tcp_count = 0;
  std::size_t upgrade_count = 0;
  std::size_t ping_count = 0;
  std::vector<UpgradeRequest> request_log;
  std::vector<std::string> texts;
  std::vector<unsigned> close_codes;
};

}  // namespace orv::hostlink::testing
