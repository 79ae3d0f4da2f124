/*
 * Runs an HTTP/1.1 server on a loopback port, with one thread driving an io_context and coroutines
 * doing the accepting and serving. The constructor has the listener open before it starts that
 * thread. An accepted connection gets its own session, which does the TLS handshake if there is a
 * certificate and then loops over read, answer, record and reply. Routes and the request log are
 * shared with the test's threads under one mutex, while the list of sockets is touched on the
 * service's thread alone.
 */
#include "support/fake_service.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace orv::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
// Awaits made with this token give back the error code in a tuple instead of throwing, so a
// dropped connection ends its coroutine through a plain co_return.
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

struct CannedRoute {
  std::vector<FakeResponse> answers;
  // Index of the answer to give next; it stops at answers.size(), and answer() clamps it to the
  // last one.
  std::size_t next = 0;
};

struct PrefixRoute {
  std::string method;
  std::string prefix;
  FakeHandler handler;
};

bool iequals(std::string_view a, std::string_view b) {
  return beast::iequals(a, b);
}

}  // namespace

std::optional<std::string> FakeRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return std::nullopt;
}

// The coroutines hold the service by a plain pointer: the service outlives its io_context's
// handlers (the io_context is its own member), and a shared pointer in their frames would keep the
// service, and so the io_context holding those frames, alive for ever once it stops.
struct FakeService::Impl {
  explicit Impl(FakeServiceOptions o) : acceptor(io) {
    // TLS needs both parts; with only one of them set the server speaks plain HTTP.
    if (o.cert_pem && o.key_pem) {
      tls.emplace(asio::ssl::context::tls_server);
      tls->use_certificate_chain(asio::buffer(*o.cert_pem));
      tls->use_private_key(asio::buffer(*o.key_pem), asio::ssl::context::pem);
    }
    // Port 0 lets the system pick a free port, which is read back below once the socket is bound.
    const tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
    acceptor.open(ep.protocol());
    acceptor.set_option(asio::socket_base::reuse_address(true));
    acceptor.bind(ep);
    acceptor.listen();
    port = acceptor.local_endpoint().port();
  }

  void start() {
    asio::co_spawn(io, accept_loop(this), asio::detached);
    thread = std::thread([this] { io.run(); });
  }

  void stop() {
    // The acceptor and sockets belong to the service's thread, so they are closed there. io.stop()
    // then makes run() return without waiting for suspended sessions, which lets the join finish.
    asio::post(io, [this] {
      beast::error_code ec;
      acceptor.close(ec);
      for (auto& weak : sockets)
        if (auto s = weak.lock()) s->close(ec);
      io.stop();
    });
    if (thread.joinable()) thread.join();
  }

  // The answer for a request: its exact route's next canned answer, a prefix handler's, or 404.
  FakeResponse answer(const FakeRequest& r) {
    // The handler is copied under the lock but called after it is released, so it may call
    // requests() or route() on this service without a deadlock.
    FakeHandler handler;
    {
      std::lock_guard g(mutex);
      // A route with an empty answer list is passed over, which also keeps size() - 1 below from
      // wrapping round.
      if (auto it = canned.find({r.method, r.path});
          it != canned.end() && !it->second.answers.empty()) {
        auto& route = it->second;
        // With two answers, next = 0 gives the first and next = 1 the second; then next stays at 2
        // and min(2, 1) repeats the second.
        FakeResponse out = route.answers[std::min(route.next, route.answers.size() - 1)];
        if (route.next < route.answers.size()) ++route.next;
        return out;
      }
      // There is no break, so among several matching prefixes the one registered last wins.
      for (const auto& p : prefixes)
        if (p.method == r.method && r.path.starts_with(p.prefix)) handler = p.handler;
    }
    if (handler) return handler(r);
    return FakeResponse{.status = 404, .body = "no route"};
  }

  void record(FakeRequest r) {
    std::lock_guard g(mutex);
    log.push_back(std::move(r));
    cv.notify_all();
  }

  template <typename Stream>
  asio::awaitable<void> serve(Stream& stream) {
    // Kept across requests: bytes read past the end of one request are the start of the next one
    // on the same connection.
    beast::flat_buffer buffer;
    while (true) {
      // A parser handles a single message, hence a new one each time round. The limit is raised to
      // 256 MiB because Beast's default for requests is far smaller.
      http::request_parser<http::string_body> parser;
      parser.body_limit(256 * 1024 * 1024);
      auto [rec, n] = co_await http::async_read(stream, buffer, parser, kAwait);
      (void)n;
      if (rec) co_return;
      const http::request<http::string_body> req = parser.release();

      FakeRequest r;
      r.method = std::string(req.method_string());
      r.target = std::string(req.target());
      // For "/a?b=1" q is 2, giving path "/a" and query "b=1"; without a "?" the path is the whole
      // target and the query stays empty.
      const auto q = r.target.find('?');
      r.path = r.target.substr(0, q);
      if (q != std::string::npos) r.query = r.target.substr(q + 1);
      for (const auto& field : req)
        r.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      r.body = req.body();
      r.received = std::chrono::steady_clock::now();
      // Answered before it is logged, so a handler that looks at requests() does not find its own
      // request yet. Logged before the delay and the write, so a waiting test can wake while the
      // client still has no reply.
      FakeResponse a = answer(r);
      record(r);

      if (a.delay.count() > 0) {
        // The timer suspends this connection's coroutine only; the thread goes on serving the
        // others.
        asio::steady_timer timer(co_await asio::this_coro::executor);
        timer.expires_after(a.delay);
        co_await timer.async_wait(kAwait);
      }
      if (a.break_off_body) {
        // Written by hand because prepare_payload() would state the true length. A 5-byte body is
        // announced as 105 bytes, and returning makes the session close the socket, so the client
        // sees the body cut short. The answer's own headers are not sent here.
        std::string head = "HTTP/1.1 " + std::to_string(a.status) +
                           " X\r\nContent-Length: " + std::to_string(a.body.size() + 100) +
                           "\r\n\r\n" + a.body;
        co_await asio::async_write(stream, asio::buffer(head), kAwait);
        co_return;
      }
      http::response<http::string_body> res{static_cast<http::status>(a.status), req.version()};
      for (const auto& [k, v] : a.headers) res.insert(k, v);
      res.body() = a.body;
      res.keep_alive(req.keep_alive());
      // Sets Content-Length from the body, so it has to follow the body's assignment.
      res.prepare_payload();
      auto [wec, w] = co_await http::async_write(stream, res, kAwait);
      (void)w;
      if (wec || !req.keep_alive()) co_return;
    }
  }

  // Parameters are copied into the coroutine's frame, so this shared pointer keeps the socket open
  // for as long as the session runs. The TLS stream only refers to the socket, so stop() closes
  // the same one.
  static asio::awaitable<void> session(Impl* self, std::shared_ptr<tcp::socket> socket) {
    if (self->tls) {
      asio::ssl::stream<tcp::socket&> stream(*socket, *self->tls);
      auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, kAwait);
      if (ec) co_return;
      co_await self->serve(stream);
    } else {
      co_await self->serve(*socket);
    }
    beast::error_code ignored;
    socket->shutdown(tcp::socket::shutdown_both, ignored);
    socket->close(ignored);
  }

  static asio::awaitable<void> accept_loop(Impl* self) {
    while (true) {
      auto [ec, socket] = co_await self->acceptor.async_accept(kAwait);
      if (ec) co_return;
      auto shared = std::make_shared<tcp::socket>(std::move(socket));
      // Weak, so the list does not hold finished connections open; stop() skips those that have
      // expired.
      self->sockets.push_back(shared);
      asio::co_spawn(self->io, session(self, shared), asio::detached);
    }
  }

  // Declared before the acceptor, which is constructed on it and must be destroyed first.
  asio::io_context io;
  tcp::acceptor acceptor;
  std::optional<asio::ssl::context> tls;
  std::uint16_t port = 0;
  std::thread thread;
  std::vector<std::weak_ptr<tcp::socket>> sockets;  // the service's thread only

  // Guards the routes, the prefixes and the log.
  mutable std::mutex mutex;
  mutable std::condition_variable cv;
  std::map<std::pair<std::string, std::string>, CannedRoute> canned;
  std::vector<PrefixRoute> prefixes;
  std::vector<FakeRequest> log;
};

FakeService::FakeService(FakeServiceOptions options)
    : impl_(std::make_shared<Impl>(std::move(options))) {
  impl_->start();
}

FakeService::~FakeService() {
  impl_->stop();
}

std::uint16_t FakeService::port() const {
  return impl_->port;
}

std::string FakeService::base_url() const {
  return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port());
}

void FakeService::route(std::string method, std::string path, std::vector<FakeResponse> answers) {
  std::lock_guard g(impl_->mutex);
  // Replacing a route also starts its sequence again from the first answer.
  impl_->canned[{std::move(method), std::move(path)}] = CannedRoute{std::move(answers), 0};
}

void FakeService::route_prefix(std::string method, std::string prefix, FakeHandler handler) {
  std::lock_guard g(impl_->mutex);
  impl_->prefixes.push_back(PrefixRoute{std::move(method), std::move(prefix), std::move(handler)});
}

std::vector<FakeRequest> FakeService::requests() const {
  std::lock_guard g(impl_->mutex);
  return impl_->log;
}

std::size_t FakeService::request_count() const {
  std::lock_guard g(impl_->mutex);
  return impl_->log.size();
}

bool FakeService::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock g(impl_->mutex);
  // The log is checked before any waiting, so requests that arrived before the call count too.
  return impl_->cv.wait_for(g, limit, [&] { return impl_->log.size() >= count; });
}

}  // namespace orv::testing
