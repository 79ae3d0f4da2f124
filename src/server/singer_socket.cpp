// The "/singer" websocket: a phone identifies itself with its first message, passes the length,
// ban and name checks, is registered and greeted, and from then on its messages are handled one
// at a time while everything published for phones is written to it.
#include <fmt/format.h>

#include <boost/asio/steady_timer.hpp>
#include <mutex>
#include <shared_mutex>

#include "core/ascii.hpp"
#include "core/text.hpp"
#include "core/uuid.hpp"
#include "server/detail/socket_session.hpp"
#include "server/detail/websocket_sessions.hpp"
#include "server/host_dispatch.hpp"
#include "server/origin.hpp"
#include "server/singer_handling.hpp"

namespace orv::server::detail {

namespace net = boost::asio;

namespace {

constexpr std::size_t kMaxStageNameChars = 30;
constexpr int kPhoneSendBuffer = 32 * 1024;

std::size_t count_scalar_values(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// The first offered subprotocol, when the header is readable.
std::optional<std::string> chosen_subprotocol(const Request& req) {
  auto value = header_value(req, http::field::sec_websocket_protocol);
  if (!value || !is_visible_header_text(*value)) return std::nullopt;
  std::string_view first = value->substr(0, value->find(','));
  while (!first.empty() && (first.front() == ' ' || first.front() == '\t')) first.remove_prefix(1);
  while (!first.empty() && (first.back() == ' ' || first.back() == '\t')) first.remove_suffix(1);
  return std::string(first);
}

class SingerSession : public SocketSession<SingerSession, SingerChannel> {
 public:
  SingerSession(tcp::socket socket, std::shared_ptr<const RouterShared> shared)
      : SocketSession(std::move(socket)),
        shared_(std::move(shared)),
        state_(shared_->state),
        identify_timer_(ws_.get_executor()),
        browse_timer_(ws_.get_executor()),
        control_(std::make_shared<ConnectionControl>()) {}

  void start(Request req, std::optional<std::string> subprotocol) {
    // What the system holds for a phone that reads slowly is a backlog the server can no longer
    // coalesce: keep it to a few frames, so that a slow phone is sent the newest line and its
    // own answers soon, not what was pending seconds ago.
    boost::system::error_code ignored;
    ws_.socket().set_option(net::socket_base::send_buffer_size(kPhoneSendBuffer), ignored);
    const auto& o = shared_->options;
    WebSocketConnection::Options options;
    options.handshake_timeout = o.http_timeout;
    options.idle_timeout = o.singer_idle_timeout;
    options.keep_alive_pings = true;
    options.read_message_max = o.singer_message_max;
    options.subprotocol = std::move(subprotocol).value_or("");
    ws_.async_accept(
        std::move(options), std::move(req),
        [self = shared_from_this()](boost::system::error_code ec) { self->on_accept(ec); });
  }

 private:
  friend SocketSession;

  static std::string serialize(const ServerToSingerMessage& m) {
    return serialize_server_to_singer_message(m);
  }

  void on_accept(boost::system::error_code ec) {
    if (ec) return;  // the websocket layer has answered a bad upgrade itself
    rx_ = state_->singer_tx.subscribe();
    identify_timer_.expires_after(shared_->options.singer_identify_timeout);
    identify_timer_.async_wait([self = shared_from_this()](boost::system::error_code e) {
      if (!e && !self->identified_) self->finish();
    });
    ws_.async_read([self = shared_from_this()](boost::system::error_code e, std::string text) {
      self->on_first(e, std::move(text));
    });
  }

  void on_first(boost::system::error_code ec, std::string text) {
    identified_ = true;
    identify_timer_.cancel();
    if (ec || finished_ || !ws_.got_text()) return finish();
    auto parsed = parse_singer_message(text);
    if (!parsed) return finish();

    std::string device_id;
    std::optional<std::string> account_id;
    bool& browsing = browsing_;
    if (auto* c = std::get_if<ConnectToShow>(&*parsed)) {
      stage_name_ = std::string(trim_unicode(c->name));
      device_id = c->device_id;
      account_id = c->account_id;
    } else if (std::holds_alternative<BrowseLibrary>(*parsed)) {
      stage_name_ = "anonymous";
      browsing = true;
    } else {
      return close_now();
    }

    if (count_scalar_values(stage_name_) > kMaxStageNameChars)
      return refuse(ConnectionRejected{
          stage_name_,
          fmt::format("Stage name must be {} characters or fewer.", kMaxStageNameChars)});
    if (has_control_character(stage_name_))
      return refuse(ConnectionRejected{stage_name_, std::string(kNameControlCharacterText)});
    if (stage_name_.empty()) stage_name_ = "anonymous";

    conn_id_ = "singer-" + Uuid::v4().str();
    device_key_ = device_id.empty() ? conn_id_ : device_id;
    const std::string& device_key = device_key_;
    control_->wake = waker();

    SingerConnection entry{stage_name_, device_key, account_id, control_};
    if (!browsing) {
      // The ban list is held from the check through the registration, so a ban stored
      // meanwhile either refuses this phone here or finds it registered.
      std::shared_lock bans(state_->banned_mutex);
      for (const auto& banned : state_->banned_singers) {
        if (banned_singer_matches(banned, stage_name_, device_id, account_id)) {
          bans.unlock();
          return refuse(ConnectionRejected{stage_name_, "Connection rejected"});
        }
      }
      kiosk_ = ascii_iequals(stage_name_, "kiosk");
      std::unique_lock claims(state_->claims_mutex);
      if (!kiosk_) {
        const std::string key = claim_key(stage_name_);
        auto [it, inserted] = state_->name_claims.try_emplace(key, device_key);
        if (!inserted && it->second != device_key) {
          claims.unlock();
          bans.unlock();
          return refuse(NameTaken{stage_name_});
        }
      }
      std::unique_lock conns(state_->connections_mutex);
      state_->connections.emplace(conn_id_, std::move(entry));
    } else {
      std::unique_lock conns(state_->connections_mutex);
      state_->connections.emplace(conn_id_, std::move(entry));
    }
    registered_ = true;

    state_->publish_to_hosts(link::SingerConnected{stage_name_, account_id});
    if (!browsing)
      state_->publish_to_hosts(link::SingerIdentity{
          stage_name_, device_id.empty() ? std::nullopt : std::optional(device_id), account_id});

    const bool accepting = state_->accepting_requests.load();
    greeting_.push_back(serialize_server_to_singer_message(
        ShowGreeting{"Local Show", accepting, std::nullopt, std::nullopt, std::nullopt}));
    if (auto rotation = state_->read_cached_singer_rotation())
      greeting_.push_back(serialize_server_to_singer_message(*rotation));
    if (!accepting)
      greeting_.push_back(serialize_server_to_singer_message(link::RequestsToggled{false}));
    first_ = std::move(*parsed);
    greet(0);
  }

  void greet(std::size_t i) {
    if (finished_) return;
    if (i == greeting_.size()) {
      greeting_.clear();
      return run();
    }
    ws_.async_write_text(greeting_[i],
                         [self = shared_from_this(), i](boost::system::error_code ec) {
                           if (ec) return self->finish();
                           self->greet(i + 1);
                         });
  }

  void run() {
    if (first_) {
      auto first = std::move(*first_);
      first_.reset();
      handle(std::move(first), stage_name_);
    }
    read();
    pump();
  }

  void handle(SingerMessage message, const std::string& name) {
    const bool browse = std::holds_alternative<BrowseLibrary>(message);
    handle_singer_message(*state_,
                          SingerSender{.stage_name = name,
                                       .account_id = state_->connection_account_id(conn_id_),
                                       .device_key = device_key_,
                                       .joined = !browsing_,
                                       .kiosk = kiosk_,
                                       .connection_id = conn_id_,
                                       .outlet = control_},
                          std::move(message));
    if (browse) watch_browse();
  }

  // While this phone has a browse with the host, a timer waits for its time to run out, to give
  // it up and send the browse waiting behind it. The timer is never moved earlier: a later browse
  // only ever has a later time, which the timer looks up when it goes off.
  void watch_browse() {
    if (browse_timer_set_ || finished_) return;
    const auto due = state_->phone_browses.deadline(conn_id_);
    if (!due) return;
    browse_timer_set_ = true;
    browse_timer_.expires_at(*due);
    browse_timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      self->browse_timer_set_ = false;
      if (ec || self->finished_) return;
      if (auto next =
              self->state_->phone_browses.expire(self->conn_id_, PhoneBrowses::Clock::now()))
        self->state_->forward_phone_browse(self->conn_id_, std::move(*next));
      self->watch_browse();
    });
  }

  void handle_text(std::string text) {
    auto parsed = parse_singer_message(text);
    if (!parsed) return;
    if (control_->silenced) return refuse_banned_request(*parsed);
    // A rename the host applied to the registry holds for the following messages.
    const std::string name = state_->connection_name(conn_id_).value_or(stage_name_);
    handle(std::move(*parsed), name);
  }

  // A request sent before the phone heard of its ban is answered with the ban's text, once,
  // ahead of the close: the phone is not left waiting for an answer that never comes.
  void refuse_banned_request(const SingerMessage& message) {
    const auto* request = std::get_if<SubmitRequest>(&message);
    if (request == nullptr || told_banned_) return;
    told_banned_ = true;
    std::string name(trim_unicode(request->singer_name));
    if (name.empty()) name = stage_name_;
    control_->send_direct(serialize_server_to_singer_message(
        link::RequestRejected{std::move(name), std::string(kConnectionRejectedText)}));
  }

  // This phone's own answers go out ahead of what every phone is sent.
  std::optional<std::string> take_priority() { return control_->take_direct(); }

  // Nothing of the channel goes out before the first message has been handled.
  bool may_write() const { return !first_; }
  bool close_before_receive() const { return rx_.next_sequence() >= control_->close_at.load(); }

  // One explanatory message (if it can be written), then a close frame without status.
  void refuse(ServerToSingerMessage message) {
    refusal_ = serialize_server_to_singer_message(message);
    ws_.async_write_text(
        refusal_, [self = shared_from_this()](boost::system::error_code) { self->close_now(); });
  }

  void on_finished() {
    identify_timer_.cancel();
    browse_timer_.cancel();
    if (registered_) state_->unregister_connection(conn_id_);
  }

  std::shared_ptr<const RouterShared> shared_;
  std::shared_ptr<ServerState> state_;
  net::steady_timer identify_timer_;
  net::steady_timer browse_timer_;
  bool browse_timer_set_ = false;
  std::shared_ptr<ConnectionControl> control_;

  std::string conn_id_;
  std::string stage_name_;
  std::string device_key_;
  bool browsing_ = false;     // opened by browsing: no name, no ban check, browse only
  bool kiosk_ = false;        // joined as "kiosk": no claim, acts for walk-up singers
  bool told_banned_ = false;  // a request after the ban was answered
  std::optional<SingerMessage> first_;
  std::vector<std::string> greeting_;
  std::string refusal_;
  bool identified_ = false;
  bool registered_ = false;
};

}  // namespace

void upgrade_singer_socket(tcp::socket socket, Request req,
                           std::shared_ptr<const RouterShared> shared) {
  if (WebSocketConnection::is_upgrade(req) &&
      !is_allowed_origin(header_value(req, http::field::origin),
                         header_value(req, http::field::host), shared->options.vendor_web_domain))
    return send_refusal(std::move(socket), req, http::status::forbidden);
  auto protocol = chosen_subprotocol(req);
  auto session = std::make_shared<SingerSession>(std::move(socket), std::move(shared));
  session->start(std::move(req), std::move(protocol));
}

}  // namespace orv::server::detail
