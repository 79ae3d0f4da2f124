#pragma once
// Inside the browser bridge only: the state its connections share, the WebSocket connection of
// one window, and the start of one HTTP connection. Beast's HTTP templates stay in
// bridge_http.cpp and its websocket templates in the connection's own source.
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/io_threads.hpp"
#include "core/shell/shell.hpp"
#include "core/websocket_connection.hpp"
#include "shell/bridge.hpp"
#include "shell/desktop/scheme.hpp"
#include "shell/invoke_key.hpp"

namespace orv::shell::detail {

inline constexpr std::string_view kBridgeLog = "bridge";

class HttpSession;
class WsSession;

struct BridgeState : std::enable_shared_from_this<BridgeState> {
  BridgeState(InvokeKey k, BridgeOptions o) : key(std::move(k)), options(std::move(o)) {}

  InvokeKey key;
  BridgeOptions options;
  InvokeHandler handler;
  desktop::SchemeHandler media_handler;  // under `mutex`
  std::function<void(const std::string&, bool)> presence;

  // The I/O context runs on one thread, so session code never runs concurrently with itself;
  // the delivery context is the one thread that hands calls to the handler.
  std::optional<boost::asio::io_context> io{std::in_place, 1};
  std::optional<boost::asio::io_context> delivery{std::in_place, 1};
  std::optional<boost::asio::ip::tcp::acceptor> acceptor;
  // Declared after the contexts they run, which they must not outlive.
  std::optional<IoThreads> io_thread;
  std::optional<IoThreads> delivery_thread;
  std::atomic<std::uint16_t> bound_port{0};

  std::mutex mutex;  // guards everything below and every post into the two contexts
  bool running = false;
  bool stopped = false;
  std::vector<std::weak_ptr<WsSession>> sockets;
  // HTTP connections waiting for a command's answer; nothing else keeps them alive meanwhile.
  std::unordered_map<const HttpSession*, std::shared_ptr<HttpSession>> awaiting;

  // Runs `fn` on the I/O thread, unless the bridge has stopped (then `fn` is dropped).
  template <typename F>
  void post_io(F&& fn) {
    std::unique_lock<std::mutex> g(mutex);
    if (stopped || !io) return;
    boost::asio::post(*io, std::forward<F>(fn));
  }

  void deliver(Call&& call);
  void accept();
  void send_event(std::optional<std::string> label, std::string text);
};

// Serves one accepted HTTP connection: command calls, interface files, the video, and the
// upgrade to a window's WebSocket.
void run_http_session(std::shared_ptr<BridgeState> bridge, boost::asio::ip::tcp::socket socket);

// One WebSocket connection: a window of the interface.
class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(std::shared_ptr<BridgeState> bridge, boost::asio::ip::tcp::socket socket,
            std::string label);
  ~WsSession();

  const std::string& label() const { return label_; }

  void run(WebSocketConnection::Request request);

  // On the I/O thread.
  void send(std::string text, bool is_event);
  void close();

 private:
  struct Outgoing {
    std::string text;
    bool is_event;
  };

  void on_accept(boost::system::error_code ec);
  void read_next();
  void on_read(boost::system::error_code ec, std::string text);
  void handle_message(std::string_view text);
  void write_next();
  void on_write(boost::system::error_code ec);

  std::shared_ptr<BridgeState> bridge_;
  WebSocketConnection ws_;
  std::string label_;
  std::deque<Outgoing> queue_;
  std::size_t queued_events_ = 0;
  bool writing_ = false;
  bool dropping_ = false;
  bool closed_ = false;
  bool accepted_ = false;
};

}  // namespace orv::shell::detail
