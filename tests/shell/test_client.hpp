#pragma once
// A plain HTTP and WebSocket client for talking to a bridge on 127.0.0.1 in tests. Every socket
// gets a receive timeout so a missing answer fails the test instead of hanging it.
#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orv::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

inline void set_receive_timeout(tcp::socket& s, int seconds) {
  timeval tv{seconds, 0};
  ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

struct HttpResult {
  int status = 0;
  std::string body;
  std::string content_type;
  std::string content_length;
};

inline HttpResult http_request(std::uint16_t port, http::verb verb, const std::string& target,
                               std::string body = {},
                               std::vector<std::pair<std::string, std::string>> headers = {}) {
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  set_receive_timeout(socket, 10);
  http::request<http::string_body> req{verb, target, 11};
  req.set(http::field::host, "127.0.0.1");
  for (auto& [k, v] : headers) req.set(k, v);
  req.body() = std::move(body);
  req.prepare_payload();
  http::write(socket, req);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.skip(verb == http::verb::head);
  beast::error_code ec;
  http::read(socket, buffer, parser, ec);
  HttpResult out;
  if (ec) return out;
  auto& res = parser.get();
  out.status = static_cast<int>(res.result_int());
  out.body = res.body();
  if (auto it = res.find(http::field::content_type); it != res.end())
    out.content_type = it->value();
  if (auto it = res.find(http::field::content_length); it != res.end()) {
    out.content_length = it->value();
  }
  return out;
}

inline HttpResult invoke(std::uint16_t port, const std::string& command, std::string body,
                         std::optional<std::string> key) {
  std::vector<std::pair<std::string, std::string>> headers{{"Content-Type", "application/json"}};
  if (key) headers.emplace_back("X-Invoke-Key", *key);
  return http_request(port, http::verb::post, "/invoke/" + command, std::move(body),
                      std::move(headers));
}

class WsClient {
 public:
  // Connects and upgrades; the handshake's HTTP status is in status() (101 on success).
  WsClient(std::uint16_t port, const std::string& target) : ws_(io_) {
    auto& socket = ws_.next_layer();
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    set_receive_timeout(socket, 10);
    websocket::response_type res;
    beast::error_code ec;
    ws_.handshake(res, "127.0.0.1", target, ec);
    status_ = static_cast<int>(res.result_int());
    open_ = !ec;
  }

  int status() const { return status_; }
  bool open() const { return open_; }

  void send(const std::string& text) { ws_.write(asio::buffer(text)); }

  // The next message, or none when the socket failed or timed out.
  std::optional<std::string> read() {
    beast::flat_buffer buffer;
    beast::error_code ec;
    ws_.read(buffer, ec);
    if (ec) return std::nullopt;
    return beast::buffers_to_string(buffer.data());
  }

  // Reads JSON messages (`Json` is nlohmann's json or ordered_json) until `wanted` holds for one
  // and answers it; none when the socket failed or timed out first, or `limit` passed. Messages
  // that are not JSON are skipped.
  template <class Json, class Wanted>
  std::optional<Json> read_json_until(Wanted&& wanted, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      auto text = read();
      if (!text) break;
      Json message = Json::parse(*text, nullptr, false);
      if (!message.is_discarded() && wanted(message)) return message;
    }
    return std::nullopt;
  }

 private:
  asio::io_context io_;
  websocket::stream<tcp::socket> ws_;
  int status_ = 0;
  bool open_ = false;
};

}  // namespace orv::testing
