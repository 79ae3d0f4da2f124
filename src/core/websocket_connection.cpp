#include "core/websocket_connection.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace orv {

namespace beast = boost::beast;
namespace websocket = beast::websocket;

struct WebSocketConnection::Impl {
  explicit Impl(boost::asio::ip::tcp::socket socket) : ws(std::move(socket)) {}

  // Directly on the socket: the websocket layer keeps its own timeouts, and a stream with
  // timeouts of its own underneath costs half as much again to compile for nothing.
  websocket::stream<boost::asio::ip::tcp::socket> ws;
  beast::flat_buffer buffer;
  Request request;  // the upgrade being answered
};

WebSocketConnection::WebSocketConnection(boost::asio::ip::tcp::socket socket)
    : impl_(std::make_unique<Impl>(std::move(socket))) {
  // Small messages go out at once, not held back until the peer has acknowledged the previous
  // one (which a peer waiting for a whole message delays by 40 ms).
  boost::system::error_code ignored;
  impl_->ws.next_layer().set_option(boost::asio::ip::tcp::no_delay(true), ignored);
}

WebSocketConnection::~WebSocketConnection() = default;

bool WebSocketConnection::is_upgrade(const Request& request) {
  return websocket::is_upgrade(request);
}

bool WebSocketConnection::is_message_too_big(const boost::system::error_code& ec) {
  return ec == websocket::error::message_too_big;
}

boost::asio::any_io_executor WebSocketConnection::get_executor() {
  return impl_->ws.get_executor();
}

boost::asio::ip::tcp::socket& WebSocketConnection::socket() {
  return impl_->ws.next_layer();
}

void WebSocketConnection::async_accept(Options options, Request request, Handler handler) {
  auto& ws = impl_->ws;
  websocket::stream_base::timeout t;
  t.handshake_timeout = options.handshake_timeout;
  t.idle_timeout = options.idle_timeout ? *options.idle_timeout : websocket::stream_base::none();
  t.keep_alive_pings = options.keep_alive_pings;
  ws.set_option(t);
  ws.read_message_max(options.read_message_max);
  // A message goes out as one frame in one write: split into 4 KiB fragments, every line
  // snapshot sent to every phone took four writes and four completions.
  ws.auto_fragment(false);
  if (!options.subprotocol.empty()) {
    ws.set_option(websocket::stream_base::decorator(
        [p = std::move(options.subprotocol)](websocket::response_type& res) {
          res.set(beast::http::field::sec_websocket_protocol, p);
        }));
  }
  impl_->request = std::move(request);
  ws.async_accept(impl_->request,
                  [impl = impl_.get(), h = std::move(handler)](beast::error_code ec) {
                    impl->request = {};
                    h(ec);
                  });
}

void WebSocketConnection::async_read(ReadHandler handler) {
  impl_->ws.async_read(impl_->buffer, [impl = impl_.get(), h = std::move(handler)](
                                          beast::error_code ec, std::size_t) {
    std::string message;
    if (!ec) message = beast::buffers_to_string(impl->buffer.data());
    impl->buffer.consume(impl->buffer.size());
    h(ec, std::move(message));
  });
}

bool WebSocketConnection::got_text() const {
  return impl_->ws.got_text();
}

void WebSocketConnection::async_write_text(std::string_view text, Handler handler) {
  impl_->ws.text(true);
  impl_->ws.async_write(boost::asio::buffer(text.data(), text.size()),
                        [h = std::move(handler)](beast::error_code ec, std::size_t) { h(ec); });
}

void WebSocketConnection::async_close(Handler handler) {
  impl_->ws.async_close(websocket::close_reason{},
                        [h = std::move(handler)](beast::error_code ec) { h(ec); });
}

void WebSocketConnection::close() {
  boost::system::error_code ignored;
  impl_->ws.next_layer().close(ignored);
}

}  // namespace orv
