#include "shell/bridge.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/ascii.hpp"
#include "core/io_threads.hpp"
#include "core/log.hpp"
#include "shell/ipc_message.hpp"
#include "shell/url.hpp"
#include "shell/windows.hpp"

namespace orv::shell {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kIdleTimeout = std::chrono::seconds(120);
constexpr std::size_t kHeaderLimit = 16 * 1024;
constexpr std::string_view kLog = "bridge";

constexpr std::string_view kMediaPrefix = "/kjvideo";

// A part of a file as a response body, read in pieces while it is sent, so a long video is never
// held in memory.
struct SegmentBody {
  struct value_type {
    beast::file file;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
  };
  static std::uint64_t size(const value_type& body) { return body.length; }

  class writer {
   public:
    using const_buffers_type = asio::const_buffer;
    template <bool isRequest, class Fields>
    writer(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}
    void init(beast::error_code& ec) {
      body_.file.seek(body_.offset, ec);
      remain_ = body_.length;
    }
    boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& ec) {
      ec = {};
      if (remain_ == 0) return boost::none;
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(remain_, kChunk));
      const std::size_t got = body_.file.read(chunk_.data(), want, ec);
      if (ec) return boost::none;
      if (got == 0) {
        ec = http::error::short_read;  // the file shrank meanwhile
        return boost::none;
      }
      remain_ -= got;
      return std::make_pair(asio::const_buffer(chunk_.data(), got), remain_ > 0);
    }

   private:
    static constexpr std::size_t kChunk = 64 * 1024;
    value_type& body_;
    std::uint64_t remain_ = 0;
    std::vector<char> chunk_ = std::vector<char>(kChunk);
  };
};

}  // namespace

class HttpSession;
class WsSession;

namespace detail {
struct BridgeState : std::enable_shared_from_this<BridgeState> {
  BridgeState(InvokeKey k, BridgeOptions o) : key(std::move(k)), options(std::move(o)) {}

  InvokeKey key;
  BridgeOptions options;
  InvokeHandler handler;
  desktop::SchemeHandler media_handler;  // under `mutex`
  std::function<void(const std::string&, bool)> presence;

  // The I/O context runs on one thread, so session code never runs concurrently with itself;
  // the delivery context is the one thread that hands calls to the handler.
  std::optional<asio::io_context> io{std::in_place, 1};
  std::optional<asio::io_context> delivery{std::in_place, 1};
  std::optional<tcp::acceptor> acceptor;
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
    asio::post(*io, std::forward<F>(fn));
  }

  void deliver(Call&& call) {
    std::unique_lock<std::mutex> g(mutex);
    if (stopped || !delivery) {
      g.unlock();
      call.reply.error("the operator console is shutting down");
      return;
    }
    asio::post(*delivery, [self = shared_from_this(), c = std::move(call)]() mutable {
      deliver_call(self->handler, std::move(c));
    });
  }

  void accept();
  void send_event(std::optional<std::string> label, std::string text);
};
}  // namespace detail

// One WebSocket connection: a window of the interface.
class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(std::shared_ptr<detail::BridgeState> bridge, tcp::socket&& socket, std::string label)
      : bridge_(std::move(bridge)), ws_(std::move(socket)), label_(std::move(label)) {}
  ~WsSession() {
    if (accepted_ && bridge_->presence) bridge_->presence(label_, false);
  }

  const std::string& label() const { return label_; }

  void run(http::request<http::string_body> request) {
    request_ = std::move(request);
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(bridge_->options.max_message_bytes);
    ws_.async_accept(request_,
                     [self = shared_from_this()](beast::error_code ec) { self->on_accept(ec); });
  }

  // On the I/O thread.
  void send(std::string text, bool is_event) {
    if (closed_) return;
    if (is_event) {
      if (queued_events_ >= bridge_->options.max_queued_events) {
        if (!dropping_) orv::logf(kLog, "window {} is not keeping up; events dropped", label_);
        dropping_ = true;
        return;
      }
      ++queued_events_;
    }
    queue_.push_back(Outgoing{std::move(text), is_event});
    if (!writing_) write_next();
  }

  void close() {
    closed_ = true;
    beast::error_code ec;
    beast::get_lowest_layer(ws_).socket().close(ec);
  }

 private:
  struct Outgoing {
    std::string text;
    bool is_event;
  };

  void on_accept(beast::error_code ec) {
    if (ec) return;
    {
      std::lock_guard<std::mutex> g(bridge_->mutex);
      auto& s = bridge_->sockets;
      s.erase(std::remove_if(s.begin(), s.end(), [](auto& w) { return w.expired(); }), s.end());
      s.push_back(weak_from_this());
    }
    accepted_ = true;
    if (bridge_->presence) bridge_->presence(label_, true);
    read_next();
  }

  void read_next() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->on_read(ec);
    });
  }

  void on_read(beast::error_code ec) {
    if (ec) {
      if (ec == websocket::error::message_too_big) {
        orv::logf(kLog, "window {} sent a message over the size limit; closed", label_);
      }
      closed_ = true;
      return;
    }
    std::string text = beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    handle_message(text);
    read_next();
  }

  void handle_message(std::string_view text) {
    auto request = parse_ipc_request(text);
    if (!request) {
      send(ipc_answer_text(request.error().id, Answer{false, request.error().text}), false);
      return;
    }
    std::weak_ptr<WsSession> weak = weak_from_this();
    auto bridge = bridge_;
    nlohmann::ordered_json id = std::move(request->id);
    Reply reply(request->cmd, [bridge, weak, id = std::move(id)](Answer answer) {
      std::string out = ipc_answer_text(id, answer);
      bridge->post_io([weak, out = std::move(out)]() mutable {
        if (auto s = weak.lock()) s->send(std::move(out), false);
      });
    });
    Call call;
    call.name = std::move(request->cmd);
    call.body = message_body(std::move(request->doc), request->args, std::move(request->raw));
    call.headers = std::move(request->headers);
    call.window = label_;
    call.reply = std::move(reply);
    bridge_->deliver(std::move(call));
  }

  void write_next() {
    if (queue_.empty() || closed_) {
      writing_ = false;
      return;
    }
    writing_ = true;
    ws_.text(true);
    ws_.async_write(
        asio::buffer(queue_.front().text),
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_write(ec); });
  }

  void on_write(beast::error_code ec) {
    if (queue_.front().is_event) {
      --queued_events_;
      if (queued_events_ == 0) dropping_ = false;
    }
    queue_.pop_front();
    if (ec) {
      closed_ = true;
      queue_.clear();
      writing_ = false;
      return;
    }
    write_next();
  }

  std::shared_ptr<detail::BridgeState> bridge_;
  websocket::stream<beast::tcp_stream> ws_;
  std::string label_;
  http::request<http::string_body> request_;
  beast::flat_buffer buffer_;
  std::deque<Outgoing> queue_;
  std::size_t queued_events_ = 0;
  bool writing_ = false;
  bool dropping_ = false;
  bool closed_ = false;
  bool accepted_ = false;
};

// One HTTP connection: command calls, interface files, and the upgrade to a WebSocket.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(std::shared_ptr<detail::BridgeState> bridge, tcp::socket&& socket)
      : bridge_(std::move(bridge)), stream_(std::move(socket)) {}

  void run() { read_next(); }

  // On the I/O thread, with the answer of the call this connection is waiting for.
  void answer(Answer answer) {
    {
      std::lock_guard<std::mutex> g(bridge_->mutex);
      bridge_->awaiting.erase(this);
    }
    http::response<http::string_body> res{http::status::ok, version_};
    res.set(http::field::content_type, "application/json");
    res.body() = http_answer_text(answer);
    send(std::move(res));
  }

 private:
  void read_next() {
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(bridge_->options.max_body_bytes);
    stream_.expires_after(kIdleTimeout);
    http::async_read(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
  }

  void on_read(beast::error_code ec) {
    if (ec == http::error::body_limit) {
      keep_alive_ = false;
      version_ = 11;
      send_text(http::status::payload_too_large, "text/plain", "request body too large");
      return;
    }
    if (ec) {
      close();
      return;
    }
    stream_.expires_never();
    http::request<http::string_body> req = parser_->release();
    version_ = req.version();
    keep_alive_ = req.keep_alive();
    const Target target = split_target(req.target());

    if (websocket::is_upgrade(req)) {
      upgrade(std::move(req), target);
      return;
    }
    if (target.path.starts_with("/invoke/")) {
      if (req.method() != http::verb::post) {
        send_text(http::status::method_not_allowed, "text/plain", "use POST");
        return;
      }
      invoke(std::move(req), target);
      return;
    }
    const bool media =
        target.path == kMediaPrefix || target.path.starts_with(std::string(kMediaPrefix) + "/");
    if (media && (req.method() == http::verb::get || req.method() == http::verb::head)) {
      serve_media(req, target);
      return;
    }
    if (req.method() == http::verb::get || req.method() == http::verb::head) {
      serve_file(req.method() == http::verb::head, target.path);
      return;
    }
    send_text(http::status::method_not_allowed, "text/plain", "method not allowed");
  }

  void upgrade(http::request<http::string_body> req, const Target& target) {
    if (target.path != "/ipc") {
      send_text(http::status::not_found, "text/plain", "not found");
      return;
    }
    auto key = query_param(target.query, "key");
    if (!key || !bridge_->key.matches(*key)) {
      keep_alive_ = false;
      send_text(http::status::unauthorized, "text/plain", "invalid or missing invoke key");
      return;
    }
    std::string label(kMainWindow);
    if (auto w = query_param(target.query, "window")) label = *w;
    if (!is_window_label(label)) {
      keep_alive_ = false;
      send_text(http::status::bad_request, "text/plain", "unknown window label");
      return;
    }
    std::make_shared<WsSession>(bridge_, stream_.release_socket(), std::move(label))
        ->run(std::move(req));
  }

  void invoke(http::request<http::string_body> req, const Target& target) {
    auto key = req.find("X-Invoke-Key");
    if (key == req.end() || !bridge_->key.matches(key->value())) {
      send_json_error(http::status::unauthorized, "invalid or missing invoke key");
      return;
    }
    auto name = percent_decode(target.path.substr(std::string_view("/invoke/").size()));
    if (!name) {
      send_json_error(http::status::bad_request, "malformed command name");
      return;
    }
    std::string label(kMainWindow);
    if (auto w = query_param(target.query, "window")) label = *w;
    if (!is_window_label(label)) {
      send_json_error(http::status::bad_request, "unknown window label");
      return;
    }

    Call call;
    auto type = req.find(http::field::content_type);
    if (type != req.end() && ascii_lower(type->value()).starts_with("application/octet-stream")) {
      call.body = Body::from_bytes(std::move(req.body()));
    } else {
      auto value = parse_json_body(req.body());
      if (!value) {
        send_json_error(http::status::bad_request, value.error());
        return;
      }
      call.body = Body::from_json(std::move(*value));
    }
    for (const auto& field : req) {
      call.headers.push_back({ascii_lower(field.name_string()), std::string(field.value())});
    }
    call.name = std::move(*name);
    call.window = std::move(label);

    {
      std::lock_guard<std::mutex> g(bridge_->mutex);
      bridge_->awaiting.emplace(this, shared_from_this());
    }
    std::weak_ptr<HttpSession> weak = weak_from_this();
    auto bridge = bridge_;
    call.reply = Reply(call.name, [bridge, weak](Answer answer) {
      bridge->post_io([weak, a = std::move(answer)]() mutable {
        if (auto s = weak.lock()) s->answer(std::move(a));
      });
    });
    bridge_->deliver(std::move(call));
  }

  void serve_file(bool head, std::string_view path) {
    const auto& root = bridge_->options.ui_dir;
    std::optional<std::filesystem::path> file;
    if (!root.empty()) file = resolve_static_path(root, path);
    std::error_code fec;
    if (!file || !std::filesystem::is_regular_file(*file, fec)) {
      send_text(http::status::not_found, "text/plain", "not found");
      return;
    }
    http::file_body::value_type body;
    beast::error_code ec;
    body.open(file->c_str(), beast::file_mode::scan, ec);
    if (ec) {
      send_text(http::status::not_found, "text/plain", "not found");
      return;
    }
    const auto size = body.size();
    if (head) {
      http::response<http::empty_body> res{http::status::ok, version_};
      res.set(http::field::content_type, content_type_for(*file));
      res.content_length(size);
      send(std::move(res));
      return;
    }
    http::response<http::file_body> res{std::piecewise_construct, std::make_tuple(std::move(body)),
                                        std::make_tuple(http::status::ok, version_)};
    res.set(http::field::content_type, content_type_for(*file));
    res.set(http::field::cache_control, "no-cache");
    res.content_length(size);
    send(std::move(res));
  }

  // The video, as the desktop's scheme answers it. A <video> element sends no headers of ours,
  // so the key comes in the query.
  void serve_media(const http::request<http::string_body>& req, const Target& target) {
    auto key = query_param(target.query, "key");
    if (!key || !bridge_->key.matches(*key)) {
      send_text(http::status::unauthorized, "text/plain", "invalid or missing invoke key");
      return;
    }
    desktop::SchemeHandler handler;
    {
      std::lock_guard<std::mutex> g(bridge_->mutex);
      handler = bridge_->media_handler;
    }
    desktop::SchemeRequest request;
    request.method = std::string(req.method_string());
    request.path = std::string(target.path.substr(kMediaPrefix.size()));
    if (request.path.empty()) request.path = "/";
    request.query = std::string(target.query);
    for (const auto& field : req)
      request.headers.push_back({ascii_lower(field.name_string()), std::string(field.value())});
    desktop::SchemeResponse answer = desktop::not_found_response();
    if (handler) {
      try {
        answer = handler(request);
      } catch (const std::exception& e) {
        orv::logf(kLog, "the video answer failed: {}", e.what());
        answer = desktop::SchemeResponse{500, {}, std::string()};
      }
    }
    const auto status = static_cast<http::status>(answer.status);
    auto with_headers = [&](auto& res) {
      for (const auto& [name, value] : answer.headers) res.set(name, value);
    };
    const auto* segment = std::get_if<desktop::FileSegment>(&answer.body);
    if (req.method() == http::verb::head || !segment) {
      http::response<http::string_body> res{status, version_};
      with_headers(res);
      if (req.method() != http::verb::head)
        res.body() = std::get<std::string>(std::move(answer.body));
      if (req.method() == http::verb::head) {
        send_head(std::move(res));
      } else {
        send(std::move(res));
      }
      return;
    }
    SegmentBody::value_type body;
    beast::error_code ec;
    body.file.open(segment->path.c_str(), beast::file_mode::scan, ec);
    if (ec) {
      send_text(http::status::not_found, "text/plain", "not found");
      return;
    }
    body.offset = segment->offset;
    body.length = segment->length;
    http::response<SegmentBody> res{std::piecewise_construct, std::make_tuple(std::move(body)),
                                    std::make_tuple(status, version_)};
    with_headers(res);
    send(std::move(res));
  }

  // A HEAD answer keeps the Content-Length its headers name.
  void send_head(http::response<http::string_body>&& res) {
    res.keep_alive(keep_alive_);
    auto msg = std::make_shared<http::response<http::string_body>>(std::move(res));
    http::async_write(stream_, *msg,
                      [self = shared_from_this(), msg](beast::error_code ec, std::size_t) {
                        if (ec || !self->keep_alive_) {
                          self->close();
                          return;
                        }
                        self->read_next();
                      });
  }

  void send_json_error(http::status status, std::string_view text) {
    send_text(status, "application/json", http_answer_text(Answer{false, std::string(text)}));
  }

  void send_text(http::status status, std::string_view type, std::string body) {
    http::response<http::string_body> res{status, version_};
    res.set(http::field::content_type, type);
    res.body() = std::move(body);
    send(std::move(res));
  }

  template <typename Body>
  void send(http::response<Body>&& res) {
    res.keep_alive(keep_alive_);
    // A HEAD answer carries the file's length already; prepare_payload() would make it 0.
    if constexpr (!std::is_same_v<Body, http::empty_body>) res.prepare_payload();
    auto msg = std::make_shared<http::response<Body>>(std::move(res));
    http::async_write(stream_, *msg,
                      [self = shared_from_this(), msg](beast::error_code ec, std::size_t) {
                        if (ec || !self->keep_alive_) {
                          self->close();
                          return;
                        }
                        self->read_next();
                      });
  }

  void close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.socket().close(ec);
  }

  std::shared_ptr<detail::BridgeState> bridge_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  unsigned version_ = 11;
  bool keep_alive_ = true;
};

void detail::BridgeState::accept() {
  acceptor->async_accept(asio::make_strand(*io),
                         [self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
                           if (ec) {
                             if (ec == asio::error::operation_aborted) return;
                             orv::logf(kLog, "accept failed: {}", ec.message());
                           } else {
                             std::make_shared<HttpSession>(self, std::move(socket))->run();
                           }
                           if (self->acceptor && self->acceptor->is_open()) self->accept();
                         });
}

void detail::BridgeState::send_event(std::optional<std::string> label, std::string text) {
  std::vector<std::weak_ptr<WsSession>> targets;
  {
    std::lock_guard<std::mutex> g(mutex);
    if (stopped) return;
    targets = sockets;
  }
  post_io([targets = std::move(targets), label = std::move(label), text = std::move(text)] {
    for (const auto& weak : targets) {
      auto s = weak.lock();
      if (!s || (label && s->label() != *label)) continue;
      s->send(text, true);
    }
  });
}

Bridge::Bridge(InvokeKey key, BridgeOptions options)
    : impl_(std::make_shared<detail::BridgeState>(std::move(key), std::move(options))) {}

Bridge::~Bridge() {
  stop();
}

void Bridge::set_invoke_handler(InvokeHandler handler) {
  impl_->handler = std::move(handler);
}

void Bridge::set_media_handler(desktop::SchemeHandler handler) {
  std::lock_guard<std::mutex> g(impl_->mutex);
  impl_->media_handler = std::move(handler);
}

void Bridge::set_page_presence_handler(std::function<void(const std::string&, bool)> handler) {
  impl_->presence = std::move(handler);
}

std::expected<std::uint16_t, std::string> Bridge::start() {
  auto& d = *impl_;
  {
    std::lock_guard<std::mutex> g(d.mutex);
    if (d.running || d.stopped) return std::unexpected("the bridge was already started");
  }
  beast::error_code ec;
  auto address = asio::ip::make_address(d.options.address, ec);
  if (ec) return std::unexpected(fmt::format("{}: {}", d.options.address, ec.message()));
  const std::string where = fmt::format("{}:{}", d.options.address, d.options.port);
  tcp::endpoint endpoint(address, d.options.port);
  d.acceptor.emplace(asio::make_strand(*d.io));
  auto& acc = *d.acceptor;
  if (acc.open(endpoint.protocol(), ec); ec) {
    return std::unexpected(fmt::format("{}: {}", where, ec.message()));
  }
  if (acc.set_option(asio::socket_base::reuse_address(true), ec); ec) {
    return std::unexpected(fmt::format("{}: {}", where, ec.message()));
  }
  if (acc.bind(endpoint, ec); ec)
    return std::unexpected(fmt::format("{}: {}", where, ec.message()));
  if (acc.listen(asio::socket_base::max_listen_connections, ec); ec) {
    return std::unexpected(fmt::format("{}: {}", where, ec.message()));
  }
  d.bound_port = acc.local_endpoint().port();

  d.accept();
  d.io_thread.emplace(*d.io, 1, std::string(kLog), "connection handler failed");
  d.delivery_thread.emplace(*d.delivery, 1, std::string(kLog), "call delivery failed");
  std::lock_guard<std::mutex> g(d.mutex);
  d.running = true;
  return d.bound_port.load();
}

void Bridge::stop() {
  auto& d = *impl_;
  std::vector<std::weak_ptr<WsSession>> sockets;
  {
    std::lock_guard<std::mutex> g(d.mutex);
    if (d.stopped) return;
    d.stopped = true;
    sockets.swap(d.sockets);
  }
  if (d.running) {
    // Close the listener and the sockets on the I/O thread, then let both threads end.
    auto closed = std::make_shared<std::promise<void>>();
    auto done = closed->get_future();
    asio::post(*d.io, [impl = impl_, sockets = std::move(sockets), closed] {
      beast::error_code ec;
      if (impl->acceptor) impl->acceptor->close(ec);
      for (auto& w : sockets) {
        if (auto s = w.lock()) s->close();
      }
      closed->set_value();
    });
    done.wait_for(std::chrono::seconds(2));
    d.delivery_thread.reset();
    d.io_thread.reset();
  }
  // Calls never delivered are answered (into the void) as their replies are destroyed; the
  // connections go with the I/O context. Nothing can be posted any more.
  std::unordered_map<const HttpSession*, std::shared_ptr<HttpSession>> awaiting;
  {
    std::lock_guard<std::mutex> g(d.mutex);
    awaiting.swap(d.awaiting);
  }
  d.delivery.reset();
  awaiting.clear();
  d.acceptor.reset();
  d.io.reset();
}

std::uint16_t Bridge::port() const {
  return impl_->bound_port.load();
}

const InvokeKey& Bridge::key() const {
  return impl_->key;
}

void Bridge::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  impl_->send_event(std::nullopt, ipc_event_text(event, payload));
}

void Bridge::emit_to(std::string_view window_label, std::string_view event,
                     const nlohmann::ordered_json& payload) {
  impl_->send_event(std::string(window_label), ipc_event_text(event, payload));
}

}  // namespace orv::shell
