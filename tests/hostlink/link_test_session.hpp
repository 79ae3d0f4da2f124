/*
 * Serves one connection as a coroutine: it reads and logs the upgrade request, then holds, refuses
 * or upgrades according to the server mode. After the upgrade, texts to the host pass through a
 * queue that writes one at a time, while the coroutine reads frames and records texts, pings and
 * close codes. The close callback points into the stream, so it has to be registered again
 * whenever the stream moves. Everything runs on the server thread; the mutex covers just what
 * tests read.
 */
#pragma once
// Inside the link test server's session files only: the session over a stream, from the upgrade
// request on, and how the server's stop closes it. link_test_session_plain.cpp and
// link_test_session_tls.cpp each instantiate it for their own stream alone, the transport under
// a OneHandlerStream (hostlink/detail/one_handler_stream.hpp), which keeps them cheap to compile.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "link_test_server_impl.hpp"

namespace orv::hostlink::testing {

namespace session {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

template <class Stream>
void closes_with(SessionCtl& ctl, Stream& stream) {
  // Points inside the stream object itself, so moving or destroying the stream invalidates it.
  auto* lowest = &beast::get_lowest_layer(stream);
  ctl.close = [lowest] {
    beast::error_code ec;
    lowest->socket().close(ec);
  };
}

}  // namespace session

template <class Stream>
boost::asio::awaitable<void> LinkTestServer::Impl::serve(std::shared_ptr<Impl> self,
                                                         std::shared_ptr<SessionCtl> ctl,
                                                         Stream stream) {
  using namespace session;
  beast::flat_buffer buffer;
  http::request<http::string_body> req;
  // The stop may have run before this coroutine started; it found nothing to close then, and
  // waiting now would block its join.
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
    // 11 is Beast's notation for HTTP/1.1.
    http::response<http::string_body> res{static_cast<http::status>(self->options.refuse_status),
                                          11};
    res.body() = "refused";
    // Sets Content-Length from the body, here 7 for "refused", so the client knows where the
    // answer ends.
    res.prepare_payload();
    co_await http::async_write(stream, res, kAwait);
    co_return;
  }

  // Shared, because a pending write's handler can outlive this coroutine.
  auto ws = std::make_shared<websocket::stream<Stream>>(std::move(stream));
  closes_with(*ctl, *ws);
  // Takes the request already read above; accepting without it would wait for a second one.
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
    // A WebSocket stream allows one write at a time. If "a" and "b" are sent in a row, "a" starts
    // a write and "b" just queues; the completion of "a" pops it and starts "b".
    if (*writing || out->empty()) return;
    *writing = true;
    ws->text(true);
    // The write refers to the front string, which stays queued until completion; push_back on a
    // deque does not move it.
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
      // From here on send_text passes over this session.
      ctl->send = nullptr;
    }
  } break_cycle{pump_ptr, ctl.get()};
  // Beast answers pings from within a read, so without reads no pong leaves, though send_text
  // still works.
  if (self->options.mode == ServerMode::Silent) {
    co_await hold_open(self, *ctl);
    co_return;
  }
  ws->control_callback([self](websocket::frame_type kind, beast::string_view) {
    if (kind != websocket::frame_type::ping) return;
    // Only counts; Beast sends the pong itself.
    std::lock_guard g(self->mutex);
    ++self->ping_count;
  });
  beast::flat_buffer frames;
  for (;;) {
    auto [ec, bytes] = co_await ws->async_read(frames, kAwait);
    (void)bytes;
    if (ec) {
      // A connection that drops without a close frame ends with another error and records no code.
      if (ec == websocket::error::closed) {
        std::lock_guard g(self->mutex);
        self->close_codes.push_back(static_cast<unsigned>(ws->reason().code));
      }
      co_return;
    }
    // Released at the end of each pass, so the lock is never held across a co_await.
    std::lock_guard g(self->mutex);
    self->texts.push_back(beast::buffers_to_string(frames.data()));
    // The buffer appends: without this, "a" followed by "b" would be recorded as "a" and "ab".
    frames.consume(frames.size());
  }
}

}  // namespace orv::hostlink::testing
