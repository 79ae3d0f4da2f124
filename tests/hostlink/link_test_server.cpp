#include "link_test_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace orv::hostlink::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

// One connection as the server's stop sees it: how to close it, whatever layer it is at now.
// All on the server's single thread.
struct SessionCtl {
  std::function<void()> close;
  std::function<void(std::string)> send;  // set once upgraded
};

}  // namespace

std::optional<std::string> UpgradeRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (beast::iequals(k, name)) return v;
  return std::nullopt;
}

struct LinkTestServer::Impl : std::enable_shared_from_this<Impl> {
  explicit Impl(ServerOptions o) : options(std::move(o)), acceptor(io), hold(io) {
    if (options.cert_pem && options.key_pem) {
      tls.emplace(asio::ssl::context::tls_server);
      tls->use_certificate_chain(asio::buffer(*options.cert_pem));
      tls->use_private_key(asio::buffer(*options.key_pem), asio::ssl::context::pem);
    }
    const tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), options.port);
    acceptor.open(ep.protocol());
    acceptor.set_option(asio::socket_base::reuse_address(true));
    acceptor.bind(ep);
    acceptor.listen();
    port = acceptor.local_endpoint().port();
    hold.expires_at(asio::steady_timer::time_point::max());
  }

  void start() {
    asio::co_spawn(io, accept_loop(shared_from_this()), asio::detached);
    hold.async_wait([](beast::error_code) {});
    thread = std::thread([this] { io.run(); });
  }

  void stop() {
    asio::post(io, [this] {
      stopped = true;
      beast::error_code ec;
      acceptor.close(ec);
      for (auto& weak : sessions)
        if (auto ctl = weak.lock(); ctl && ctl->close) ctl->close();
      sessions.clear();
      hold.cancel();
    });
    if (thread.joinable()) thread.join();
  }

  static asio::awaitable<void> accept_loop(std::shared_ptr<Impl> self) {
    for (;;) {
      auto [ec, socket] = co_await self->acceptor.async_accept(kAwait);
      if (ec) co_return;
      {
        std::lock_guard g(self->mutex);
        ++self->tcp_count;
      }
      auto ctl = std::make_shared<SessionCtl>();
      self->sessions.push_back(ctl);
      if (self->tls) {
        beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)),
                                                    *self->tls);
        asio::co_spawn(self->io, serve_tls(self, ctl, std::move(stream)), asio::detached);
      } else {
        asio::co_spawn(self->io, serve(self, ctl, beast::tcp_stream(std::move(socket))),
                       asio::detached);
      }
    }
  }

  static asio::awaitable<void> serve_tls(std::shared_ptr<Impl> self,
                                         std::shared_ptr<SessionCtl> ctl,
                                         beast::ssl_stream<beast::tcp_stream> stream) {
    if (self->stopped) co_return;
    closes_with(*ctl, stream);
    auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, kAwait);
    if (ec) co_return;
    co_await serve(self, ctl, std::move(stream));
  }

  template <class Stream>
  static void closes_with(SessionCtl& ctl, Stream& stream) {
    auto* lowest = &beast::get_lowest_layer(stream);
    ctl.close = [lowest] {
      beast::error_code ec;
      lowest->socket().close(ec);
    };
  }

  static asio::awaitable<void> hold_open(std::shared_ptr<Impl> self, SessionCtl& ctl) {
    asio::steady_timer wait(self->io, std::chrono::hours(1));
    auto close_socket = ctl.close;
    ctl.close = [&wait, close_socket] {
      wait.cancel();
      if (close_socket) close_socket();
    };
    co_await wait.async_wait(kAwait);
    ctl.close = close_socket;
  }

  template <class Stream>
  static asio::awaitable<void> serve(std::shared_ptr<Impl> self, std::shared_ptr<SessionCtl> ctl,
                                     Stream stream) {
    beast::flat_buffer buffer;
    http::request<http::string_body> req;
    if (self->stopped) co_return;
    closes_with(*ctl, stream);
    auto [rec, n] = co_await http::async_read(stream, buffer, req, kAwait);
    (void)n;
    if (rec) co_return;
    {
      UpgradeRequest r;
      r.target = std::string(req.target());
      for (const auto& field : req)
        r.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      std::lock_guard g(self->mutex);
      self->request_log.push_back(std::move(r));
    }
    if (self->options.mode == ServerMode::NeverAnswer) {
      co_await hold_open(self, *ctl);
      co_return;
    }
    if (self->options.mode == ServerMode::Refuse) {
      http::response<http::string_body> res{static_cast<http::status>(self->options.refuse_status),
                                            11};
      res.body() = "refused";
      res.prepare_payload();
      co_await http::async_write(stream, res, kAwait);
      co_return;
    }

    auto ws = std::make_shared<websocket::stream<Stream>>(std::move(stream));
    closes_with(*ctl, *ws);
    auto [aec] = co_await ws->async_accept(req, kAwait);
    if (aec) co_return;
    {
      std::lock_guard g(self->mutex);
      ++self->upgrade_count;
    }
    auto out = std::make_shared<std::deque<std::string>>();
    auto writing = std::make_shared<bool>(false);
    auto pump_ptr = std::make_shared<std::function<void()>>();
    *pump_ptr = [ws, out, writing, pump_ptr] {
      if (*writing || out->empty()) return;
      *writing = true;
      ws->text(true);
      ws->async_write(asio::buffer(out->front()),
                      [ws, out, writing, pump_ptr](beast::error_code ec, std::size_t) {
                        *writing = false;
                        out->pop_front();
                        if (!ec) (*pump_ptr)();
                      });
    };
    ctl->send = [out, pump_ptr](std::string text) {
      out->push_back(std::move(text));
      (*pump_ptr)();
    };
    // The pump holds itself through its writes; breaking the cycle when the session ends.
    struct BreakCycle {
      std::shared_ptr<std::function<void()>> pump;
      SessionCtl* ctl;
      ~BreakCycle() {
        *pump = [] {};
        ctl->send = nullptr;
      }
    } break_cycle{pump_ptr, ctl.get()};
    if (self->options.mode == ServerMode::Silent) {
      co_await hold_open(self, *ctl);
      co_return;
    }
    ws->control_callback([self](websocket::frame_type kind, beast::string_view) {
      if (kind != websocket::frame_type::ping) return;
      std::lock_guard g(self->mutex);
      ++self->ping_count;
    });
    beast::flat_buffer frames;
    for (;;) {
      auto [ec, bytes] = co_await ws->async_read(frames, kAwait);
      (void)bytes;
      if (ec) {
        if (ec == websocket::error::closed) {
          std::lock_guard g(self->mutex);
          self->close_codes.push_back(static_cast<unsigned>(ws->reason().code));
        }
        co_return;
      }
      std::lock_guard g(self->mutex);
      self->texts.push_back(beast::buffers_to_string(frames.data()));
      frames.consume(frames.size());
    }
  }

  ServerOptions options;
  asio::io_context io;
  tcp::acceptor acceptor;
  asio::steady_timer hold;
  std::optional<asio::ssl::context> tls;
  std::uint16_t port = 0;
  std::thread thread;
  std::vector<std::weak_ptr<SessionCtl>> sessions;  // server thread only
  // Set by stop(): a session whose coroutine starts after it closes at once instead of waiting.
  bool stopped = false;  // server thread only

  mutable std::mutex mutex;
  std::size_t tcp_count = 0;
  std::size_t upgrade_count = 0;
  std::size_t ping_count = 0;
  std::vector<UpgradeRequest> request_log;
  std::vector<std::string> texts;
  std::vector<unsigned> close_codes;
};

LinkTestServer::LinkTestServer(ServerOptions options)
    : impl_(std::make_shared<Impl>(std::move(options))) {
  impl_->start();
}

LinkTestServer::~LinkTestServer() {
  impl_->stop();
}

std::uint16_t LinkTestServer::port() const {
  return impl_->port;
}

void LinkTestServer::send_text(std::string text) {
  asio::post(impl_->io, [impl = impl_, text = std::move(text)] {
    for (auto& weak : impl->sessions)
      if (auto ctl = weak.lock(); ctl && ctl->send) ctl->send(text);
  });
}

std::size_t LinkTestServer::tcp_connections() const {
  std::lock_guard g(impl_->mutex);
  return impl_->tcp_count;
}

std::size_t LinkTestServer::upgrades() const {
  std::lock_guard g(impl_->mutex);
  return impl_->upgrade_count;
}

std::size_t LinkTestServer::pings() const {
  std::lock_guard g(impl_->mutex);
  return impl_->ping_count;
}

std::vector<UpgradeRequest> LinkTestServer::requests() const {
  std::lock_guard g(impl_->mutex);
  return impl_->request_log;
}

std::vector<std::string> LinkTestServer::received() const {
  std::lock_guard g(impl_->mutex);
  return impl_->texts;
}

std::vector<unsigned> LinkTestServer::closes() const {
  std::lock_guard g(impl_->mutex);
  return impl_->close_codes;
}

bool LinkTestServer::wait_for(const std::function<bool(const LinkTestServer&)>& pred,
                              std::chrono::milliseconds limit) const {
  return eventually([&] { return pred(*this); }, limit);
}

bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace orv::hostlink::testing
