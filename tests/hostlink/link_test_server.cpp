#include "link_test_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/ascii.hpp"
#include "link_test_server_impl.hpp"

namespace orv::hostlink::testing {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

}  // namespace

std::optional<std::string> UpgradeRequest::header(std::string_view name) const {
  // Names match without regard to ASCII case, and the first of several equal names wins.
  for (const auto& [k, v] : headers)
    if (ascii_iequals(k, name)) return v;
  return std::nullopt;
}

LinkTestServer::Impl::Impl(ServerOptions o) : options(std::move(o)), acceptor(io), hold(io) {
  if (options.cert_pem && options.key_pem) {
    tls.emplace(asio::ssl::context::tls_server);
    tls->use_certificate_chain(asio::buffer(*options.cert_pem));
    tls->use_private_key(asio::buffer(*options.key_pem), asio::ssl::context::pem);
  }
  const tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), options.port);
  acceptor.open(ep.protocol());
  // Lets a fixed port be bound again while old connections on it linger in TIME_WAIT.
  acceptor.set_option(asio::socket_base::reuse_address(true));
  acceptor.bind(ep);
  acceptor.listen();
  // With port 0 the system chose the number at bind, so it is read back from the socket.
  port = acceptor.local_endpoint().port();
  hold.expires_at(asio::steady_timer::time_point::max());
}

void LinkTestServer::Impl::start() {
  // shared_from_this() needs an owning shared_ptr, so this cannot move into the Impl constructor.
  asio::co_spawn(io, accept_loop(shared_from_this()), asio::detached);
  // A wait that ends only by cancellation: io.run() keeps serving posted work even if the accept
  // loop has ended.
  hold.async_wait([](boost::system::error_code) {});
  thread = std::thread([this] { io.run(); });
}

void LinkTestServer::Impl::stop() {
  asio::post(io, [this] {
    stopped = true;
    boost::system::error_code ec;
    acceptor.close(ec);
    // Closing a socket fails its pending operation, which lets the session's coroutine finish;
    // io.run() returns only after that.
    for (auto& weak : sessions)
      if (auto ctl = weak.lock(); ctl && ctl->close) ctl->close();
    sessions.clear();
    hold.cancel();
  });
  if (thread.joinable()) thread.join();
}

asio::awaitable<void> LinkTestServer::Impl::accept_loop(std::shared_ptr<Impl> self) {
  for (;;) {
    auto [ec, socket] = co_await self->acceptor.async_accept(kAwait);
    if (ec) co_return;
    {
      std::lock_guard g(self->mutex);
      ++self->tcp_count;
    }
    auto ctl = std::make_shared<SessionCtl>();
    // Listed before its coroutine first runs; a stop in between finds no close callback yet, hence
    // the stopped flag.
    self->sessions.push_back(ctl);
    if (self->tls) {
      asio::co_spawn(self->io, serve_tls(self, ctl, std::move(socket)), asio::detached);
    } else {
      asio::co_spawn(self->io, serve_plain(self, ctl, std::move(socket)), asio::detached);
    }
  }
}

asio::awaitable<void> LinkTestServer::Impl::hold_open(std::shared_ptr<Impl> self, SessionCtl& ctl) {
  asio::steady_timer wait(self->io, std::chrono::hours(1));
  auto close_socket = ctl.close;
  // Cancelling the timer is what resumes the coroutine, as no socket operation is pending here.
  ctl.close = [&wait, close_socket] {
    wait.cancel();
    if (close_socket) close_socket();
  };
  co_await wait.async_wait(kAwait);
  // The wrapper refers to the local timer, so it must not outlive this frame.
  ctl.close = close_socket;
}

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
  // Connections without a send callback, such as those not yet upgraded, are skipped.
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
  return wait_until([&] { return pred(*this); }, limit);
}

}  // namespace orv::hostlink::testing
