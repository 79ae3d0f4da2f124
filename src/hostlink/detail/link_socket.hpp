#pragma once
// Inside the host link only: the one websocket client connection a link run drives, plain (ws)
// or TLS (wss). The run owns the order of things (connect, TLS, upgrade, then reads and writes);
// the socket knows the wire. Its two implementations (link_socket_plain.cpp, link_socket_tls*.cpp)
// are the only code that instantiates Beast's websocket stream, each for its own stream in files
// of its own, and this header includes none of it.
//
// Every operation takes any completion token (a callback, or `use_awaitable` to co_await it);
// the handler runs on the executor the socket was made with, the run's strand. One read and one
// write, ping or close may be in flight at a time. An operation in flight keeps the socket alive
// until its handler has run.
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace boost::asio::ssl {
class context;
}

namespace orv::hostlink::detail {

using ErrorCode = boost::system::error_code;
using Endpoints = boost::asio::ip::tcp::resolver::results_type;

// The upgrade request carries exactly the headers RFC 6455 asks for, in its order (Host,
// Connection, Upgrade, Sec-WebSocket-Version, Sec-WebSocket-Key), then Authorization when given.
struct UpgradeRequest {
  std::string host_header;
  std::string target;
  std::optional<std::string> authorization;
};

class LinkSocket {
 public:
  template <class Signature>
  using Handler = boost::asio::any_completion_handler<Signature>;

  virtual ~LinkSocket() = default;

  // TCP to the first of `endpoints` that accepts.
  template <class Token>
  auto async_connect(const Endpoints& endpoints, Token&& token) {
    return boost::asio::async_initiate<Token, void(ErrorCode)>(
        [this](auto handler, Endpoints e) { start_connect(std::move(e), std::move(handler)); },
        token, endpoints);
  }

  // The websocket upgrade. A refusal fails with its HTTP status (never 0) and reason phrase;
  // any other failure gives status 0 and no reason.
  template <class Token>
  auto async_upgrade(const UpgradeRequest& request, Token&& token) {
    return boost::asio::async_initiate<Token, void(ErrorCode, unsigned, std::string)>(
        [this](auto handler, UpgradeRequest r) { start_upgrade(std::move(r), std::move(handler)); },
        token, request);
  }

  // The next whole message; `is_text` tells a text message from a binary one. Its payload is
  // then `take_frame()`'s. Control frames met meanwhile go to the control hook.
  template <class Token>
  auto async_read(Token&& token) {
    return boost::asio::async_initiate<Token, void(ErrorCode, bool)>(
        [this](auto handler) { start_read(std::move(handler)); }, token);
  }

  // One text message; the socket keeps the text until the write is done.
  template <class Token>
  auto async_write_text(std::string text, Token&& token) {
    return boost::asio::async_initiate<Token, void(ErrorCode)>(
        [this](auto handler, std::string t) { start_write_text(std::move(t), std::move(handler)); },
        token, std::move(text));
  }

  // A ping with an empty payload.
  template <class Token>
  auto async_ping(Token&& token) {
    return boost::asio::async_initiate<Token, void(ErrorCode)>(
        [this](auto handler) { start_ping(std::move(handler)); }, token);
  }

  // The close frame, with no status code.
  template <class Token>
  auto async_close(Token&& token) {
    return boost::asio::async_initiate<Token, void(ErrorCode)>(
        [this](auto handler) { start_close(std::move(handler)); }, token);
  }

  // The payload of the message the last read completed with; the read buffer is emptied.
  virtual std::string take_frame() = 0;

  // Closes the TCP socket at once, whatever is in flight (which then fails).
  virtual void drop() = 0;

  // Called for every ping, pong and close frame received, during a read.
  virtual void on_control_frame(std::function<void()> hook) = 0;

 protected:
  virtual void start_connect(Endpoints endpoints, Handler<void(ErrorCode)> handler) = 0;
  virtual void start_upgrade(UpgradeRequest request,
                             Handler<void(ErrorCode, unsigned, std::string)> handler) = 0;
  virtual void start_read(Handler<void(ErrorCode, bool)> handler) = 0;
  virtual void start_write_text(std::string text, Handler<void(ErrorCode)> handler) = 0;
  virtual void start_ping(Handler<void(ErrorCode)> handler) = 0;
  virtual void start_close(Handler<void(ErrorCode)> handler) = 0;
};

// A wss connection: the TLS handshake comes between the TCP connect and the upgrade.
class TlsLinkSocket : public LinkSocket {
 public:
  // SNI for host names, and the name (or IP address) the server's certificate must carry. The
  // error is OpenSSL's text.
  virtual std::expected<void, std::string> expect_peer(std::string_view host) = 0;

  template <class Token>
  auto async_tls_handshake(Token&& token) {
    return boost::asio::async_initiate<Token, void(ErrorCode)>(
        [this](auto handler) { start_tls_handshake(std::move(handler)); }, token);
  }

 protected:
  virtual void start_tls_handshake(Handler<void(ErrorCode)> handler) = 0;
};

std::shared_ptr<LinkSocket> make_plain_link_socket(const boost::asio::any_io_executor& executor);

std::shared_ptr<TlsLinkSocket> make_tls_link_socket(const boost::asio::any_io_executor& executor,
                                                    std::shared_ptr<boost::asio::ssl::context> tls);

}  // namespace orv::hostlink::detail
