#pragma once
// A real local server on 127.0.0.1 with its own runtime threads, and real Beast clients that
// play phones, host peers and browsers against it.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "server/router.hpp"
#include "server/server_state.hpp"
#include "support/wait.hpp"

namespace orv::server::testing {

using orv::testing::wait_until;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

// An io_context run by a few threads until the runtime is destroyed.
class Runtime {
 public:
  explicit Runtime(int threads = 2) : guard_(net::make_work_guard(io)) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { io.run(); });
  }
  ~Runtime() {
    guard_.reset();
    io.stop();
    for (auto& t : threads_) t.join();
  }
  net::io_context io;

 private:
  net::executor_work_guard<net::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
};

inline ServerOptions loopback_options() {
  ServerOptions o;
  o.bind_host = "127.0.0.1";
  o.vendor_web_domain = "orvella.app";
  return o;
}

// One running router with a fresh state.
class TestServer {
 public:
  explicit TestServer(ServerOptions options = loopback_options(),
                      std::optional<std::filesystem::path> app_folder = std::nullopt)
      : state(std::make_shared<ServerState>("0f8fad5b-d9cb-469f-a165-70867728950e")) {
    auto bound = build_router(runtime_.io, state, 0, std::move(app_folder), options);
    if (!bound) throw std::runtime_error(bound.error());
    port = bound->port;
    shutdown = std::move(bound->shutdown);
  }
  ~TestServer() {
    shutdown.fire();
    state->singer_tx.close();
    state->host_tx.close();
  }
  std::string token() const { return state->remote_token(); }
  std::string host_target() const { return "/host?token=" + token(); }

  std::shared_ptr<ServerState> state;
  std::uint16_t port = 0;
  ShutdownSender shutdown;

 private:
  Runtime runtime_;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// One HTTP request on a fresh connection; the answer, or throws on a transport failure.
inline http::response<http::string_body> http_request(std::uint16_t port, std::string target,
                                                      http::verb method = http::verb::get,
                                                      const Headers& headers = {}) {
  net::io_context io;
  beast::tcp_stream stream(io);
  stream.expires_after(5s);
  stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  http::request<http::empty_body> req(method, target, 11);
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  for (const auto& [k, v] : headers) req.set(k, v);
  http::response<http::string_body> res;
  beast::flat_buffer buf;
  beast::error_code ec;
  http::response_parser<http::string_body> parser;
  if (method == http::verb::head) parser.skip(true);
  stream.expires_after(5s);
  http::async_write(stream, req, [&](beast::error_code e, std::size_t) {
    if (e) {
      ec = e;
      return;
    }
    http::async_read(stream, buf, parser, [&](beast::error_code e2, std::size_t) { ec = e2; });
  });
  io.run();
  if (ec) throw std::runtime_error("http: " + ec.message());
  return parser.release();
}

// A websocket client with its own thread. Frames it receives queue up for recv().
class WsClient {
 public:
  WsClient() : ws_(net::make_strand(io_)) {}
  ~WsClient() {
    net::post(ws_.get_executor(), [this] { beast::get_lowest_layer(ws_).close(); });
    guard_.reset();
    if (thread_.joinable()) thread_.join();
  }

  // Opens the connection and sends the upgrade. Answers the HTTP status of the server's answer
  // (101 when upgraded). A client that does not read leaves the server's pings unanswered.
  int connect(std::uint16_t port, const std::string& target, const Headers& headers = {},
              bool start_reading = true) {
    beast::get_lowest_layer(ws_).connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    ws_.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
      for (const auto& [k, v] : headers) req.set(k, v);
    }));
    ws_.read_message_max(64u << 20);
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind != websocket::frame_type::ping) return;
      std::lock_guard lock(mutex_);
      ++pings_;
      cv_.notify_all();
    });
    beast::error_code ec;
    ws_.handshake(upgrade_response, "127.0.0.1:" + std::to_string(port), target, ec);
    const int status = upgrade_response.result_int();
    if (ec) return status ? status : -1;
    thread_ = std::thread([this] { io_.run(); });
    if (start_reading) net::post(ws_.get_executor(), [this] { read(); });
    return 101;
  }

  // For a client that connected without reading: starts taking frames now.
  void start_reading() {
    net::post(ws_.get_executor(), [this] { read(); });
  }

  void send(std::string text) { write(std::move(text), true); }
  void send_binary(std::string bytes) { write(std::move(bytes), false); }

  // The next text frame, or none when nothing arrives in time or the connection ended.
  std::optional<std::string> recv(std::chrono::milliseconds timeout = 3s) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, timeout, [&] { return !frames_.empty() || ended_; });
    if (frames_.empty()) return std::nullopt;
    auto f = std::move(frames_.front());
    frames_.pop_front();
    return f;
  }

  // The next frame whose "type" is `type`, skipping others.
  std::optional<std::string> recv_type(std::string_view type,
                                       std::chrono::milliseconds timeout = 3s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    const std::string needle = "\"type\":\"" + std::string(type) + "\"";
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left <= 0ms) return std::nullopt;
      auto f = recv(left);
      if (!f) return std::nullopt;
      if (f->find(needle) != std::string::npos) return f;
    }
  }

  // Waits until the server has ended the connection; true when it did in time.
  bool wait_closed(std::chrono::milliseconds timeout = 3s) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return ended_; });
  }
  // Waits until the server's pings received (and answered, while reading) number `n`.
  bool wait_pings(std::size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return pings_ >= n; });
  }
  // True when the server sent a close frame (rather than dropping the connection).
  bool got_close_frame() {
    std::lock_guard lock(mutex_);
    return end_ec_ == websocket::error::closed;
  }
  websocket::close_reason close_reason() {
    std::lock_guard lock(mutex_);
    return ws_.reason();
  }
  std::vector<std::string> drain(std::chrono::milliseconds quiet = 200ms) {
    std::vector<std::string> out;
    while (auto f = recv(quiet)) out.push_back(*f);
    return out;
  }

  websocket::response_type upgrade_response;

 private:
  void read() {
    ws_.async_read(buf_, [this](beast::error_code ec, std::size_t) {
      std::lock_guard lock(mutex_);
      if (ec) {
        ended_ = true;
        end_ec_ = ec;
        cv_.notify_all();
        return;
      }
      if (ws_.got_text()) frames_.push_back(beast::buffers_to_string(buf_.data()));
      buf_.consume(buf_.size());
      cv_.notify_all();
      read();
    });
  }

  void write(std::string data, bool text) {
    std::promise<void> done;
    auto fut = done.get_future();
    net::post(ws_.get_executor(), [&, data = std::move(data), text]() mutable {
      outgoing_ = std::move(data);
      ws_.text(text);
      ws_.async_write(net::buffer(outgoing_),
                      [&](beast::error_code, std::size_t) { done.set_value(); });
    });
    if (thread_.joinable()) fut.wait();
  }

  net::io_context io_;
  net::executor_work_guard<net::io_context::executor_type> guard_ = net::make_work_guard(io_);
  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buf_;
  std::string outgoing_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::string> frames_;
  bool ended_ = false;
  std::size_t pings_ = 0;
  beast::error_code end_ec_;
};

// A phone that has joined: connected, sent connect_to_show, and read its greeting.
inline std::unique_ptr<WsClient> join_phone(std::uint16_t port, const std::string& name,
                                            const std::string& device_id = "") {
  auto c = std::make_unique<WsClient>();
  if (c->connect(port, "/singer") != 101) return nullptr;
  std::string msg = R"({"type":"connect_to_show","name":")" + name + "\"";
  if (!device_id.empty()) msg += R"(,"device_id":")" + device_id + "\"";
  msg += "}";
  c->send(msg);
  if (!c->recv_type("show_connected")) return nullptr;
  return c;
}

}  // namespace orv::server::testing
