#pragma once
// The server side of one websocket connection: the upgrade, whole messages read one at a time,
// text frames written, and the close. Beast's websocket templates are compiled once, in the
// source file, for this one stream type; callers hand their completion handlers in type-erased,
// so including this costs no more than the HTTP request type does.
//
// As with any Asio stream, one read and one write may be outstanding at a time, every call is
// made on the connection's executor, and the owner keeps the connection alive until the handlers
// of its operations have run (a handler holding the owner's shared_ptr does that).
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orv {

class WebSocketConnection {
 public:
  using Request = boost::beast::http::request<boost::beast::http::string_body>;
  using Handler = std::function<void(boost::system::error_code)>;
  // The whole message that was read; empty when the read failed.
  using ReadHandler = std::function<void(boost::system::error_code, std::string)>;

  struct Options {
    // Time allowed for the upgrade and, later, for the closing handshake.
    std::chrono::steady_clock::duration handshake_timeout = std::chrono::seconds(30);
    // A peer that sends nothing for this long is closed; none: never.
    std::optional<std::chrono::steady_clock::duration> idle_timeout;
    // A ping halfway through the idle time, so that a reading peer's pong keeps it open.
    bool keep_alive_pings = false;
    // A longer message ends the connection (the read fails, see is_message_too_big).
    std::size_t read_message_max = 16u << 20;
    // Named in the upgrade answer's Sec-WebSocket-Protocol header when not empty.
    std::string subprotocol;
  };

  explicit WebSocketConnection(boost::asio::ip::tcp::socket socket);
  ~WebSocketConnection();
  WebSocketConnection(const WebSocketConnection&) = delete;
  WebSocketConnection& operator=(const WebSocketConnection&) = delete;

  // True when `request` asks for a websocket upgrade (GET with the upgrade headers).
  static bool is_upgrade(const Request& request);
  // True when a read failed because the message was longer than read_message_max.
  static bool is_message_too_big(const boost::system::error_code& ec);

  boost::asio::any_io_executor get_executor();
  boost::asio::ip::tcp::socket& socket();

  // Applies `options` and answers the upgrade `request` (kept until the handler runs). A request
  // that is no well-formed upgrade is answered with an HTTP error and fails the handler.
  void async_accept(Options options, Request request, Handler handler);
  // Reads the next whole message; got_text() then says whether it came as text.
  void async_read(ReadHandler handler);
  bool got_text() const;
  // Writes `text` as one text message; the characters stay alive until the handler runs.
  void async_write_text(std::string_view text, Handler handler);
  // Sends a close frame without status and waits for the peer's.
  void async_close(Handler handler);
  // Closes the socket at once; operations still outstanding fail.
  void close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orv
