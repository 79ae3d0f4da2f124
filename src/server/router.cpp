/*
 * Accepts TCP connections, answers plain HTTP on them and hands websocket requests over to the
 * session code. Listener accepts on its own strand and gives each connection a strand and an
 * HttpSession, which loops through read, on_read and write until an error, an answer without
 * keep-alive or a stop closes it. Pending handlers own the sessions, while the listener holds only
 * weak pointers for reaching them at a stop. build_router binds first and starts accepting only
 * when that succeeded; the ShutdownSender it returns raises the `stopping` flag that both loops
 * check.
 */
#include "server/router.hpp"

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <iostream>
#include <mutex>
#include <vector>

#include "server/detail/websocket_sessions.hpp"
#include "server/query.hpp"
#include "server/remote_page.hpp"
#include "server/static_files.hpp"

namespace orv::server {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace detail {

namespace {
constexpr std::size_t kRequestBodyLimit = 64 * 1024;
constexpr std::string_view kTextPlain = "text/plain; charset=utf-8";
constexpr std::string_view kTextHtml = "text/html; charset=utf-8";
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(50);
}  // namespace

// The view points into `req` and is good only while the request lives unchanged; a repeated field
// gives its first value.
std::optional<std::string_view> header_value(const Request& req, http::field field) {
  auto it = req.find(field);
  if (it == req.end()) return std::nullopt;
  return std::string_view(it->value().data(), it->value().size());
}

// Answers once on the socket it takes over, then closes it. Nothing else owns the stream and the
// response after this returns, so the completion handler holds both until the write ends or ten
// seconds pass.
void send_refusal(tcp::socket socket, const Request& req, http::status status, std::string body) {
  auto res = std::make_shared<http::response<http::string_body>>(status, req.version());
  if (!body.empty()) res->set(http::field::content_type, kTextPlain);
  res->body() = std::move(body);
  res->keep_alive(false);
  res->prepare_payload();
  auto s = std::make_shared<beast::tcp_stream>(std::move(socket));
  s->expires_after(std::chrono::seconds(10));
  http::async_write(*s, *res, [s, res](beast::error_code, std::size_t) {
    beast::error_code ec;
    s->socket().shutdown(tcp::socket::shutdown_send, ec);
    s->close();
  });
}

class HttpSession;

struct Listener : std::enable_shared_from_this<Listener> {
  Listener(net::io_context& io, std::shared_ptr<RouterShared> s,
           std::optional<std::filesystem::path> folder)
      : io(io),
        acceptor(net::make_strand(io)),
        shared(std::move(s)),
        app_folder(std::move(folder)),
        retry_timer(acceptor.get_executor()) {}

  net::io_context& io;
  tcp::acceptor acceptor;
  std::shared_ptr<RouterShared> shared;
  std::optional<std::filesystem::path> app_folder;
  net::steady_timer retry_timer;
  // Atomic because the stop sets it on the caller's thread while sessions read it on their own
  // strands.
  std::atomic<bool> stopping{false};

  std::mutex sessions_mutex;
  // Weak, so that a finished connection is freed at once instead of living as long as the
  // listener.
  std::vector<std::weak_ptr<HttpSession>> sessions;

  void accept();
  void stop();
  void track(const std::shared_ptr<HttpSession>& s) {
    std::lock_guard g(sessions_mutex);
    // Clearing out dead entries at each new connection keeps the list from growing with the number
    // of connections ever served.
    std::erase_if(sessions, [](const auto& w) { return w.expired(); });
    sessions.push_back(s);
  }
};

// One HTTP connection. Its handlers run on the stream's strand, so its fields need no lock; each
// pending handler holds a shared pointer to it, and it ends when none is left.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket socket, std::shared_ptr<Listener> listener)
      : stream_(std::move(socket)), listener_(std::move(listener)) {}

  void run() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read(); });
  }

  // From the listener's stop: a connection waiting for its next request closes now; one in the
  // middle of a request closes after answering it.
  void drain() {
    // Posted to the session's strand, as `busy_` and the stream belong to it. An idle read ended
    // by this close comes back to on_read with an error, which just closes again.
    net::post(stream_.get_executor(), [self = shared_from_this()] {
      if (!self->busy_) self->close();
    });
  }

 private:
  void read() {
    // A session that was answering during the stop ends here: the drain passed it over because it
    // was busy.
    if (listener_->stopping) return close();
    // A parser handles one message, so each request gets a fresh one, while `buffer_` stays and
    // keeps bytes already received of the next request.
    parser_.emplace();
    // A body over the limit ends the read with an error, and on_read then closes without an
    // answer.
    parser_->body_limit(kRequestBodyLimit);
    // For plain HTTP nothing renews this before the next read, so one allowance covers the wait
    // for the request, its arrival and the answer.
    stream_.expires_after(listener_->shared->options.http_timeout);
    busy_ = false;
    http::async_read(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
  }

  void on_read(beast::error_code ec) {
    if (ec || !parser_) return close();
    busy_ = true;
    Request req = parser_->release();
    const std::string_view path =
        target_path(std::string_view(req.target().data(), req.target().size()));
    const bool get = req.method() == http::verb::get;
    const bool head = req.method() == http::verb::head;

    if (path == "/singer" || path == "/host") {
      if (!get && !head) return write(method_not_allowed(req));
      // The HTTP timeout ends with the handover. `busy_` stays true, so a drain that still finds
      // this session does not touch the stream whose socket is gone.
      stream_.expires_never();
      auto shared = std::shared_ptr<const RouterShared>(listener_->shared);
      if (path == "/singer")
        upgrade_singer_socket(stream_.release_socket(), std::move(req), std::move(shared));
      else
        upgrade_host_socket(stream_.release_socket(), std::move(req), std::move(shared));
      return;
    }
    // With an app folder "/" goes on to the file lookup, but "/health" and "/remote" come before
    // any file of the same name.
    if (path == "/health" || path == "/remote" || (path == "/" && !listener_->app_folder)) {
      if (!get && !head) return write(method_not_allowed(req));
      if (path == "/health") return write(fixed(req, "OK", kTextPlain));
      if (path == "/remote") return write(fixed(req, remote_page_html(), kTextHtml));
      return write(fixed(req, kRootStubText, kTextPlain));
    }
    // Without a folder an unknown path is 404 whatever the method; with one, a POST gets 405
    // before any lookup.
    if (!listener_->app_folder) return write(empty(req, http::status::not_found));
    if (!get && !head) return write(method_not_allowed(req));
    return write(static_file(req, path));
  }

  http::message_generator fixed(const Request& req, std::string_view body, std::string_view type) {
    if (req.method() == http::verb::head) {
      http::response<http::empty_body> res(http::status::ok, req.version());
      res.set(http::field::content_type, type);
      res.content_length(body.size());
      res.keep_alive(req.keep_alive());
      return res;
    }
    // The span body copies nothing: `body` must stay valid until the write ends, as string
    // literals and the built-in page do.
    http::response<http::span_body<const char>> res(http::status::ok, req.version());
    res.set(http::field::content_type, type);
    res.body() = boost::span<const char>(body.data(), body.size());
    res.prepare_payload();
    res.keep_alive(req.keep_alive());
    return res;
  }

  http::message_generator empty(const Request& req, http::status status) {
    http::response<http::empty_body> res(status, req.version());
    res.content_length(0);
    res.keep_alive(req.keep_alive());
    return res;
  }

  http::message_generator method_not_allowed(const Request& req) {
    http::response<http::empty_body> res(http::status::method_not_allowed, req.version());
    res.set(http::field::allow, "GET,HEAD");
    res.content_length(0);
    res.keep_alive(req.keep_alive());
    return res;
  }

  // The file, or its gzip copy for a client that takes gzip. A request for a byte range gets
  // the plain file whole, as ranges are not answered.
  http::message_generator static_file(const Request& req, std::string_view path) {
    const auto& folder = listener_->app_folder;
    if (!folder) return empty(req, http::status::not_found);
    const auto& root = *folder;
    const auto found = find_static_file(root, path);
    if (!found) return empty(req, http::status::not_found);
    const auto& file = found->file;
    const auto& gzip = found->gzip;
    const auto accept = header_value(req, http::field::accept_encoding);
    bool packed = gzip && accept && accepts_gzip(*accept) && !req.count(http::field::range);
    http::file_body::value_type body;
    beast::error_code ec;
    if (packed) {
      body.open(gzip->c_str(), beast::file_mode::scan, ec);
      // If the gzip copy cannot be opened, the plain file is sent instead, and the headers below
      // follow the outcome.
      packed = !ec;
    }
    if (!packed) body.open(file.c_str(), beast::file_mode::scan, ec);
    if (ec) return empty(req, http::status::not_found);
    // Read now, as the body is moved into the response before its headers are set.
    const auto size = body.size();
    const auto headers = [&](auto& res) {
      res.set(http::field::content_type, content_type_for(file));
      if (packed) res.set(http::field::content_encoding, "gzip");
      // Sent with the plain file too whenever a gzip copy exists, so that a cache does not hand
      // one client's form to a client that takes another.
      if (gzip) res.set(http::field::vary, "Accept-Encoding");
      res.content_length(size);
      res.keep_alive(req.keep_alive());
    };
    if (req.method() == http::verb::head) {
      http::response<http::empty_body> res(http::status::ok, req.version());
      headers(res);
      return res;
    }
    http::response<http::file_body> res(std::piecewise_construct, std::make_tuple(std::move(body)),
                                        std::make_tuple(http::status::ok, req.version()));
    headers(res);
    return res;
  }

  void write(http::message_generator msg) {
    // Asked before the message is moved into the write, which outlives this call.
    const bool keep_alive = msg.keep_alive();
    beast::async_write(stream_, std::move(msg),
                       [self = shared_from_this(), keep_alive](beast::error_code ec, std::size_t) {
                         if (ec || !keep_alive) return self->close();
                         self->read();
                       });
  }

  void close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.close();
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::shared_ptr<Listener> listener_;
  bool busy_ = false;
};

// One accept is pending at a time, and each completion starts the next. The socket comes with a
// new strand of its own, on which its session then runs.
void Listener::accept() {
  acceptor.async_accept(net::make_strand(io),
                        [self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
                          if (self->stopping || ec == net::error::operation_aborted) return;
                          if (ec) {
                            // Out of descriptors and the like: say so and try again shortly.
                            std::cerr << ("Local server error: " + ec.message() + "\n");
                            // Accepting again at once could fail the same way in a tight loop. The
                            // timer shares the acceptor's strand, so the stop's cancel cannot run
                            // in the middle of this.
                            self->retry_timer.expires_after(kAcceptRetryDelay);
                            self->retry_timer.async_wait([self](beast::error_code e) {
                              if (!e && !self->stopping) self->accept();
                            });
                            return;
                          }
                          auto session = std::make_shared<HttpSession>(std::move(socket), self);
                          self->track(session);
                          session->run();
                          self->accept();
                        });
}

// Only the first call acts. The flag goes up before the handler is posted, so sessions start no
// further read even while the acceptor is still open.
void Listener::stop() {
  if (stopping.exchange(true)) return;
  net::post(acceptor.get_executor(), [self = shared_from_this()] {
    beast::error_code ec;
    self->acceptor.close(ec);
    self->retry_timer.cancel();
    std::vector<std::shared_ptr<HttpSession>> open;
    {
      std::lock_guard g(self->sessions_mutex);
      for (auto& w : self->sessions)
        if (auto s = w.lock()) open.push_back(std::move(s));
      self->sessions.clear();
    }
    for (auto& s : open) s->drain();
  });
}

}  // namespace detail

ShutdownSender::ShutdownSender(std::shared_ptr<detail::Listener> listener)
    : listener_(std::move(listener)) {}

// Replacing a sender stops the listener it held, as destroying it would; the check keeps
// self-assignment from doing so.
ShutdownSender& ShutdownSender::operator=(ShutdownSender&& other) noexcept {
  if (this != &other) {
    fire();
    listener_ = std::move(other.listener_);
  }
  return *this;
}

ShutdownSender::~ShutdownSender() {
  fire();
}

bool ShutdownSender::listening() const {
  return listener_ && !listener_->stopping;
}

void ShutdownSender::fire() {
  // The stop posts a handler, which can fail for want of memory; the listener then closes with
  // its I/O context. The destructor and the move assignment fire and must not throw.
  try {
    if (listener_) listener_->stop();
  } catch (const std::exception& e) {
    std::cerr << ("Local server: stopping the listener failed: " + std::string(e.what()) + "\n");
  }
  // Letting go makes a second fire do nothing and listening() false.
  listener_.reset();
}

std::expected<BoundRouter, std::string> build_router(
    net::io_context& io, std::shared_ptr<ServerState> state, std::uint16_t port,
    std::optional<std::filesystem::path> app_folder, const ServerOptions& options) {
  // A message for phones wakes every waiting phone connection: one task on a worker does that,
  // so that the host's connection, which publishes most of them, goes on reading at once.
  state->singer_tx.set_waker_runner(
      [ex = io.get_executor()](std::function<void()> wake) { net::post(ex, std::move(wake)); });
  auto shared =
      std::make_shared<detail::RouterShared>(detail::RouterShared{std::move(state), options});
  auto listener = std::make_shared<detail::Listener>(io, std::move(shared), std::move(app_folder));

  // Bound on the calling thread: the start never waits for a runtime worker.
  beast::error_code ec;
  // Takes a numeric IPv4 address only; a name such as "localhost" is an error here.
  const auto address = net::ip::make_address_v4(options.bind_host, ec);
  if (ec) return std::unexpected(ec.message());
  const tcp::endpoint endpoint(address, port);
  auto& acc = listener->acceptor;
  acc.open(endpoint.protocol(), ec);
  // After the first failure the remaining steps are skipped, so `ec` keeps its reason. Address
  // reuse has to be set before the bind to count for it.
  if (!ec) acc.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acc.bind(endpoint, ec);
  if (!ec) acc.listen(128, ec);
  tcp::endpoint local;
  // With port 0 this is where the port the system chose becomes known.
  if (!ec) local = acc.local_endpoint(ec);
  if (ec) {
    beast::error_code ignored;
    acc.close(ignored);
    return std::unexpected(ec.message());
  }

  // Accepting starts on the acceptor's strand, and from here the handlers keep the listener alive.
  // The caller must hold on to the returned sender: dropping it stops the listener.
  net::post(acc.get_executor(), [listener] { listener->accept(); });
  return BoundRouter{local.address().to_string(), local.port(), ShutdownSender(listener)};
}

}  // namespace orv::server
