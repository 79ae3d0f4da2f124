// The browser bridge's WebSocket of one window: calls in, their answers and the events out.
#include <algorithm>
#include <chrono>

#include "core/log.hpp"
#include "shell/detail/bridge_state.hpp"
#include "shell/ipc_message.hpp"

namespace orv::shell::detail {

// Carries one window's calls over a WebSocket: each text read is parsed into a Call for the bridge
// state, and answers and events leave through one outgoing queue. After run() and a successful
// accept, reads and writes go on side by side, each completion handler starting the next operation
// of its kind. Every pending operation holds a shared_ptr to the session, so it lives as long as
// one is outstanding. The queue and its flags have no lock here, which is why answers, produced
// elsewhere, come back through post_io.
WsSession::WsSession(std::shared_ptr<BridgeState> bridge, boost::asio::ip::tcp::socket socket,
                     std::string label)
    : bridge_(std::move(bridge)), ws_(std::move(socket)), label_(std::move(label)) {}

// Pairs with the report in on_accept: a session whose handshake failed never announced itself, so
// it must not announce a departure either.
WsSession::~WsSession() {
  if (accepted_ && bridge_->presence) bridge_->presence(label_, false);
}

void WsSession::run(WebSocketConnection::Request request) {
  // The usual server settings: a ping after 150 s of silence, closed after 300 s.
  WebSocketConnection::Options options;
  options.handshake_timeout = std::chrono::seconds(30);
  options.idle_timeout = std::chrono::seconds(300);
  options.keep_alive_pings = true;
  options.read_message_max = bridge_->options.max_message_bytes;
  ws_.async_accept(
      std::move(options), std::move(request),
      [self = shared_from_this()](boost::system::error_code ec) { self->on_accept(ec); });
}

void WsSession::send(std::string text, bool is_event) {
  if (closed_) return;
  if (is_event) {
    // The limit holds back events only; an answer is always queued, because a caller waits for it.
    // With a limit of 100, the 101st waiting event is dropped, and the one being written still
    // counts.
    if (queued_events_ >= bridge_->options.max_queued_events) {
      if (!dropping_) orv::logf(kBridgeLog, "window {} is not keeping up; events dropped", label_);
      dropping_ = true;
      return;
    }
    ++queued_events_;
  }
  queue_.push_back(Outgoing{std::move(text), is_event});
  if (!writing_) write_next();
}

void WsSession::close() {
  closed_ = true;
  ws_.close();
}

void WsSession::on_accept(boost::system::error_code ec) {
  if (ec) return;
  {
    std::lock_guard<std::mutex> g(bridge_->mutex);
    auto& s = bridge_->sockets;
    // Sessions don't remove themselves from the list, so dead entries are swept out whenever a new
    // one joins.
    s.erase(std::remove_if(s.begin(), s.end(), [](auto& w) { return w.expired(); }), s.end());
    s.push_back(weak_from_this());
  }
  accepted_ = true;
  if (bridge_->presence) bridge_->presence(label_, true);
  read_next();
}

void WsSession::read_next() {
  ws_.async_read([self = shared_from_this()](boost::system::error_code ec, std::string text) {
    self->on_read(ec, std::move(text));
  });
}

void WsSession::on_read(boost::system::error_code ec, std::string text) {
  if (ec) {
    if (WebSocketConnection::is_message_too_big(ec)) {
      orv::logf(kBridgeLog, "window {} sent a message over the size limit; closed", label_);
    }
    closed_ = true;
    return;
  }
  handle_message(text);
  read_next();
}

void WsSession::handle_message(std::string_view text) {
  auto request = parse_ipc_request(text);
  if (!request) {
    send(ipc_answer_text(request.error().id, Answer{false, request.error().text}), false);
    return;
  }
  // Weak, so that a slow call does not keep a finished session alive; its late answer is then
  // discarded.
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
  // Moved only here, because the Reply above is built from the same field.
  call.name = std::move(request->cmd);
  call.body = message_body(std::move(request->doc), request->args, std::move(request->raw));
  call.headers = std::move(request->headers);
  call.window = label_;
  call.reply = std::move(reply);
  bridge_->deliver(std::move(call));
}

void WsSession::write_next() {
  if (queue_.empty() || closed_) {
    writing_ = false;
    return;
  }
  writing_ = true;
  // The entry stays at the front until on_write, which reads its is_event flag before popping it.
  ws_.async_write_text(
      queue_.front().text,
      [self = shared_from_this()](boost::system::error_code ec) { self->on_write(ec); });
}

void WsSession::on_write(boost::system::error_code ec) {
  if (queue_.front().is_event) {
    --queued_events_;
    // Cleared only once no event is left, so one long backlog is logged once rather than for every
    // dropped event.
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

}  // namespace orv::shell::detail
