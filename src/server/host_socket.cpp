// The "/host" websocket: host peers holding the pairing token get the last rotation state,
// refresh the phones, receive everything published on the host channel, and have each of their
// messages dispatched in order. A replaced token ends every connection admitted with the old
// one at its next frame in either direction.
#include <mutex>
#include <shared_mutex>

#include "link/host_message.hpp"
#include "server/detail/socket_session.hpp"
#include "server/detail/websocket_sessions.hpp"
#include "server/host_dispatch.hpp"
#include "server/origin.hpp"
#include "server/query.hpp"

namespace orv::server::detail {

namespace {

class HostSession : public SocketSession<HostSession, HostChannel> {
 public:
  HostSession(tcp::socket socket, std::shared_ptr<const RouterShared> shared)
      : SocketSession(std::move(socket)), shared_(std::move(shared)), state_(shared_->state) {}

  void start(Request req) {
    WebSocketConnection::Options options;
    options.handshake_timeout = shared_->options.http_timeout;
    options.idle_timeout = std::nullopt;
    options.keep_alive_pings = false;
    options.read_message_max = shared_->options.host_message_max;
    ws_.async_accept(
        std::move(options), std::move(req),
        [self = shared_from_this()](boost::system::error_code ec) { self->on_accept(ec); });
  }

 private:
  friend SocketSession;

  static std::string serialize(const link::ServerToHostMessage& m) {
    return link::serialize_server_to_host_message(m);
  }

  void on_accept(boost::system::error_code ec) {
    if (ec) return;
    rx_ = state_->host_tx.subscribe();  // from here on the host counts as connected
    generation_ = state_->token_generation.load();
    std::optional<link::ServerToHostMessage> rotation;
    {
      std::shared_lock lock(state_->host_rotation_mutex);
      if (const auto& last = state_->last_host_rotation)
        rotation = link::clone_server_to_host_message(*last);
    }
    if (!rotation) return joined();
    first_frame_ = link::serialize_server_to_host_message(*rotation);
    ws_.async_write_text(first_frame_, [self = shared_from_this()](boost::system::error_code) {
      // A failed write shows itself on the next read or write.
      self->first_frame_.clear();
      self->joined();
    });
  }

  // Every host peer's arrival refreshes the phones.
  void joined() {
    if (finished_) return;
    if (auto rotation = state_->read_cached_singer_rotation())
      state_->publish_to_singers(std::move(*rotation));
    state_->publish_to_singers(link::RequestsToggled{state_->accepting_requests.load()});
    running_ = true;
    pump();
    read();
  }

  bool token_replaced() const { return state_->token_generation.load() != generation_; }

  bool may_write() const { return running_; }
  bool close_before_write() const { return token_replaced(); }
  // A frame under a replaced token is dropped unread, and so is the connection.
  bool frame_allowed() const { return !token_replaced(); }

  void handle_text(std::string text) {
    if (auto message = link::parse_host_message(text))
      dispatch_host_message(*state_, std::move(*message));
  }

  std::shared_ptr<const RouterShared> shared_;
  std::shared_ptr<ServerState> state_;
  std::uint64_t generation_ = 0;
  std::string first_frame_;
  bool running_ = false;
};

}  // namespace

void upgrade_host_socket(tcp::socket socket, Request req,
                         std::shared_ptr<const RouterShared> shared) {
  if (WebSocketConnection::is_upgrade(req)) {
    const std::string_view target(req.target().data(), req.target().size());
    auto query = parse_host_socket_query(target_query(target));
    if (!query)
      return send_refusal(std::move(socket), req, http::status::bad_request,
                          "Failed to deserialize query string: " + query.error());
    if (!is_allowed_origin(header_value(req, http::field::origin),
                           header_value(req, http::field::host), shared->options.vendor_web_domain))
      return send_refusal(std::move(socket), req, http::status::forbidden);
    if (!shared->state->token_matches(query->token))
      return send_refusal(std::move(socket), req, http::status::unauthorized);
  }
  // A request that is not a well-formed upgrade is answered by the websocket layer.
  auto session = std::make_shared<HostSession>(std::move(socket), std::move(shared));
  session->start(std::move(req));
}

}  // namespace orv::server::detail
