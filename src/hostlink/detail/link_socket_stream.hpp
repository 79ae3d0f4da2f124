#pragma once
// Inside the link socket implementations only: a LinkSocket over one Beast websocket stream.
// The files of the ws socket (link_socket_plain*.cpp) and of the wss socket (link_socket_tls*.cpp)
// each instantiate it for their own stream alone, which keeps Beast's websocket code out of every
// other file of the link.
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "hostlink/detail/link_socket.hpp"
#include "hostlink/detail/one_handler_stream.hpp"

namespace orv::hostlink::detail {

// The send buffer the system keeps for a link connection, in bytes.
inline constexpr int kLinkSendBuffer = 64 * 1024;

// `Transport` is boost::beast::tcp_stream or a TLS stream over one; `Interface` is LinkSocket or
// TlsLinkSocket.
template <class Transport, class Interface>
class LinkSocketOver : public Interface,
                       public std::enable_shared_from_this<LinkSocketOver<Transport, Interface>> {
 public:
  template <class... Args>
  explicit LinkSocketOver(Args&&... args) : ws_(std::forward<Args>(args)...) {}

  std::string take_frame() override {
    std::string frame = boost::beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    return frame;
  }

  void drop() override {
    ErrorCode ignored;
    boost::beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  void on_control_frame(std::function<void()> hook) override {
    ws_.control_callback([hook = std::move(hook)](boost::beast::websocket::frame_type,
                                                  boost::beast::string_view) { hook(); });
  }

  Transport& transport() { return ws_.next_layer().next_layer(); }

 protected:
  template <class Signature>
  using Handler = LinkSocket::Handler<Signature>;

  // A Beast completion that hands only its error on, holding the socket until it has.
  auto error_only(Handler<void(ErrorCode)> handler) {
    return [self = this->shared_from_this(), handler = std::move(handler)](
               ErrorCode ec, auto&&...) mutable { std::move(handler)(ec); };
  }

  void start_connect(Endpoints endpoints, Handler<void(ErrorCode)> handler) override;
  void start_upgrade(UpgradeRequest request,
                     Handler<void(ErrorCode, unsigned, std::string)> handler) override;
  void start_read(Handler<void(ErrorCode, bool)> handler) override;
  void start_write_text(std::string text, Handler<void(ErrorCode)> handler) override;
  void start_ping(Handler<void(ErrorCode)> handler) override;
  void start_close(Handler<void(ErrorCode)> handler) override;

  boost::beast::websocket::stream<OneHandlerStream<Transport>> ws_;

 private:
  boost::beast::flat_buffer buffer_;
  std::string out_;
  UpgradeRequest request_;
  boost::beast::websocket::response_type response_;
};

// The operations are defined outside the class so that each stream's can be instantiated in two
// files: the opening of a connection where the socket is made, the rest elsewhere (see
// link_socket_tls_stream.hpp).

template <class Transport, class Interface>
void LinkSocketOver<Transport, Interface>::start_connect(Endpoints endpoints,
                                                         Handler<void(ErrorCode)> handler) {
  boost::beast::get_lowest_layer(ws_).async_connect(
      endpoints, [self = this->shared_from_this(), handler = std::move(handler)](
                     ErrorCode ec, auto&&...) mutable {
        // Small messages go out at once: held back until the server had acknowledged the one
        // before, an answer waited for the server's delayed acknowledgement (40 ms on Linux).
        if (!ec) {
          ErrorCode ignored;
          auto& socket = boost::beast::get_lowest_layer(self->ws_).socket();
          socket.set_option(boost::asio::ip::tcp::no_delay(true), ignored);
          // What the system holds for the link is out of the queue's reach: kept to a couple of
          // line snapshots, a server slower than the line's changes leaves them waiting in the
          // queue, where the newest replaces the rest and the phones' pages go ahead of them.
          socket.set_option(boost::asio::socket_base::send_buffer_size(kLinkSendBuffer), ignored);
        }
        std::move(handler)(ec);
      });
}

template <class Transport, class Interface>
void LinkSocketOver<Transport, Interface>::start_upgrade(
    UpgradeRequest request, Handler<void(ErrorCode, unsigned, std::string)> handler) {
  namespace websocket = boost::beast::websocket;
  namespace http = boost::beast::http;
  request_ = std::move(request);
  ws_.set_option(websocket::stream_base::timeout{websocket::stream_base::none(),
                                                 websocket::stream_base::none(), false});
  ws_.set_option(websocket::stream_base::decorator(
      [host_header = request_.host_header,
       authorization = request_.authorization](websocket::request_type& req) {
        // Exactly the headers RFC 6455 asks for, in its order, and the credentials.
        const std::string key(req[http::field::sec_websocket_key]);
        req.clear();
        req.set(http::field::host, host_header);
        req.set(http::field::connection, "Upgrade");
        req.set(http::field::upgrade, "websocket");
        req.set(http::field::sec_websocket_version, "13");
        req.set(http::field::sec_websocket_key, key);
        if (authorization) req.set(http::field::authorization, *authorization);
      }));
  response_ = {};
  ws_.async_handshake(
      response_, request_.host_header, request_.target,
      [self = this->shared_from_this(), handler = std::move(handler)](ErrorCode ec) mutable {
        if (ec == websocket::error::upgrade_declined) {
          const auto reason = self->response_.reason();
          std::move(handler)(ec, self->response_.result_int(),
                             std::string(reason.data(), reason.size()));
        } else {
          std::move(handler)(ec, 0u, std::string());
        }
      });
}

template <class Transport, class Interface>
void LinkSocketOver<Transport, Interface>::start_read(Handler<void(ErrorCode, bool)> handler) {
  ws_.async_read(buffer_, [self = this->shared_from_this(), handler = std::move(handler)](
                              ErrorCode ec, std::size_t) mutable {
    const bool is_text = self->ws_.got_text();
    std::move(handler)(ec, is_text);
  });
}

template <class Transport, class Interface>
void LinkSocketOver<Transport, Interface>::start_write_text(std::string text,
                                                            Handler<void(ErrorCode)> handler) {
  out_ = std::move(text);
  ws_.text(true);
  ws_.async_write(boost::asio::buffer(out_), error_only(std::move(handler)));
}

template <class Transport, class Interface>
void LinkSocketOver<Transport, Interface>::start_ping(Handler<void(ErrorCode)> handler) {
  ws_.async_ping({}, error_only(std::move(handler)));
}

template <class Transport, class Interface>
void LinkSocketOver<Transport, Interface>::start_close(Handler<void(ErrorCode)> handler) {
  ws_.async_close(boost::beast::websocket::close_code::none, error_only(std::move(handler)));
}

}  // namespace orv::hostlink::detail
