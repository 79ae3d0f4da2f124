/*
 * Runs the browser bridge from start to stop on two threads: one serves the sockets, the other
 * hands calls to the invoke handler. Accepted connections become HTTP sessions, their calls are
 * posted to the delivery context, and events are posted to the I/O context, which sends them to
 * the window sockets. All of this shares one BridgeState, which posted work keeps alive through
 * shared pointers. Handlers are set first, then start, then stop; a stopped bridge cannot be
 * started again.
 */
#include "shell/bridge.hpp"

#include <fmt/format.h>

#include <boost/asio/strand.hpp>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/log.hpp"
#include "shell/detail/bridge_state.hpp"
#include "shell/ipc_message.hpp"

namespace orv::shell {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using detail::kBridgeLog;

void detail::BridgeState::deliver(Call&& call) {
  std::unique_lock<std::mutex> g(mutex);
  // The lock is held from this test until the post below. stop sets stopped under the same lock
  // before it destroys the context, so the context still exists when the call is posted.
  if (stopped || !delivery) {
    // Released first, so that the answer's callback does not run under the bridge's mutex.
    g.unlock();
    call.reply.error("the operator console is shutting down");
    return;
  }
  asio::post(*delivery, [self = shared_from_this(), c = std::move(call)]() mutable {
    deliver_call(self->handler, std::move(c));
  });
}

void detail::BridgeState::accept() {
  if (!acceptor || !io) return;  // stopped
  acceptor->async_accept(
      asio::make_strand(*io),
      [self = shared_from_this()](boost::system::error_code ec, tcp::socket socket) {
        if (ec) {
          if (ec == asio::error::operation_aborted) return;
          orv::logf(kBridgeLog, "accept failed: {}", ec.message());
        } else {
          detail::run_http_session(self, std::move(socket));
        }
        // An accept takes one connection, so the next is asked for here, also after an error that
        // was only logged. Once stop has closed the listener the chain ends.
        if (self->acceptor && self->acceptor->is_open()) self->accept();
      });
}

void detail::BridgeState::send_event(std::optional<std::string> label, std::string text) {
  std::vector<std::weak_ptr<detail::WsSession>> targets;
  {
    // The weak pointers are copied so that the lock is not held while sending; a socket gone by
    // then fails to lock and is skipped.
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
  // Stopping allocates, posts and joins; should one of those fail, the bridge says so rather
  // than ending the program from its destructor.
  try {
    stop();
  } catch (const std::exception& e) {
    orv::log_line(kBridgeLog, std::string("stopping failed: ") + e.what());
  }
}

void Bridge::set_invoke_handler(InvokeHandler handler) {
  // Written without the lock and read on the delivery thread, so it has to be set before start().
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
  if (!d.io || !d.delivery) return std::unexpected("the bridge was already started");
  asio::io_context& io = *d.io;
  asio::io_context& delivery = *d.delivery;
  boost::system::error_code ec;
  auto address = asio::ip::make_address(d.options.address, ec);
  if (ec) return std::unexpected(fmt::format("{}: {}", d.options.address, ec.message()));
  const std::string where = fmt::format("{}:{}", d.options.address, d.options.port);
  tcp::endpoint endpoint(address, d.options.port);
  // A start that fails leaves running false and may be tried again; emplace then replaces the
  // acceptor of the failed attempt.
  d.acceptor.emplace(asio::make_strand(io));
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
  // Read back from the socket because with port 0 the system has chosen the number.
  d.bound_port = acc.local_endpoint().port();

  // Queued before the I/O thread exists, so nothing else touches the acceptor meanwhile.
  d.accept();
  d.io_thread.emplace(io, 1, std::string(kBridgeLog), "connection handler failed");
  d.delivery_thread.emplace(delivery, 1, std::string(kBridgeLog), "call delivery failed");
  std::lock_guard<std::mutex> g(d.mutex);
  d.running = true;
  return d.bound_port.load();
}

void Bridge::stop() {
  auto& d = *impl_;
  std::vector<std::weak_ptr<detail::WsSession>> sockets;
  {
    std::lock_guard<std::mutex> g(d.mutex);
    if (d.stopped) return;
    // From here on deliver answers with an error and send_event does nothing. A second stop
    // returns above.
    d.stopped = true;
    sockets.swap(d.sockets);
  }
  if (d.running && d.io) {
    // Close the listener and the sockets on the I/O thread, then let both threads end.
    auto closed = std::make_shared<std::promise<void>>();
    auto done = closed->get_future();
    asio::post(*d.io, [impl = impl_, sockets = std::move(sockets), closed] {
      boost::system::error_code ec;
      if (impl->acceptor) impl->acceptor->close(ec);
      for (auto& w : sockets) {
        if (auto s = w.lock()) s->close();
      }
      closed->set_value();
    });
    done.wait_for(std::chrono::seconds(2));
    // Delivery ends first, so a call still being handled can post its answer while the I/O thread
    // lives.
    d.delivery_thread.reset();
    d.io_thread.reset();
  }
  // Calls never delivered are answered (into the void) as their replies are destroyed; the
  // connections go with the I/O context. Nothing can be posted any more.
  std::unordered_map<const detail::HttpSession*, std::shared_ptr<detail::HttpSession>> awaiting;
  {
    std::lock_guard<std::mutex> g(d.mutex);
    awaiting.swap(d.awaiting);
  }
  d.delivery.reset();
  awaiting.clear();
  // Asio objects must not outlive their context, so the waiting sessions and the acceptor go
  // before io.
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
