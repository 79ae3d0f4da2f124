/*
 * Takes one server message at a time and turns it into an interface event, a host-side action or a
 * reply. handle() builds a Ctx of references for the message and, while a restore holds the show,
 * visits it with Refuse first. A true answer from Refuse ends the call there; otherwise Relay
 * either emits the event itself or passes the message to a branch in the dispatch namespace. The
 * one handler works on the shared states, so a branch takes the lock of each state it touches.
 */
#include "app/hostlink_dispatch.hpp"

#include <exception>
#include <type_traits>

#include "app/dispatcher.hpp"
#include "app/hostlink_dispatch_parts.hpp"
#include "core/log.hpp"

namespace orv::app {
namespace {

using dispatch::Ctx;
using nlohmann::ordered_json;

// An absent value becomes an explicit JSON null, so its key stays in the payload: a show without a
// code is announced with "show_code": null, not with the key left out.
ordered_json optional_text(const std::optional<std::string>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

// Lets the interface know; the messages that only report something stop here.
struct Relay {
  // Refers to the Ctx on handle()'s stack, so a Relay must not outlive that call.
  const Ctx& c;

  // There is no catch-all overload here, unlike in Refuse: std::visit needs one for every type the
  // message can hold, so a type added without its own overload fails to compile. That is why
  // messages that need no action still have an empty one.
  void operator()(const link::BannedSingers& m) const {
    c.emit("banned-singers", ordered_json(m.singers));
  }
  void operator()(const link::NewRequest& m) const { dispatch::on_new_request(c, m); }
  void operator()(const link::RequestCancelled& m) const { dispatch::on_request_cancelled(c, m); }
  void operator()(const link::SingerConnected& m) const { dispatch::on_singer_connected(c, m); }
  void operator()(const link::ClaimRequested& m) const {
    c.emit("claim-request", ordered_json{{"account_id", m.account_id},
                                         {"account_name", m.account_name},
                                         {"target_name", m.target_name}});
  }
  void operator()(const link::SingerDisconnected& m) const {
    c.emit("singer-disconnected", ordered_json(m.name));
  }
  void operator()(const link::SingerPaused& m) const { dispatch::on_singer_paused(c, m); }
  void operator()(const link::SingerUnpaused& m) const { dispatch::on_singer_unpaused(c, m); }
  void operator()(const link::ApplauseReceived&) const { dispatch::on_applause(c); }
  void operator()(const link::CheckInRequested& m) const { dispatch::on_check_in(c, m); }
  void operator()(const link::SingerPresence& m) const { dispatch::on_presence(c, m); }
  void operator()(const link::GroupInviteResponse& m) const {
    dispatch::on_group_invite_response(c, m);
  }
  void operator()(const link::BrowseLibraryForwarded& m) const {
    dispatch::on_browse_library(c, m);
  }
  void operator()(const link::ShowConnected& m) const {
    // Without a registered local server there is no join address to announce, but the event below
    // still goes out. The guard ends with this block, so the server state is not locked while the
    // event is emitted.
    if (auto* server = c.server()) {
      auto s = server->lock();
      server::announce_lan_join_url(*s);
    }
    c.emit("show-connected",
           ordered_json{{"show_id", m.show_id}, {"show_code", optional_text(m.show_code)}});
  }
  void operator()(const link::ReorderQueueRequested& m) const { dispatch::on_reorder(c, m); }
  // These requests carry no data, so nullptr becomes a JSON null payload and the event's name says
  // it all.
  void operator()(const link::RemotePlayRequested&) const { c.emit("remote-play", nullptr); }
  void operator()(const link::RemoteStopRequested&) const { c.emit("remote-stop", nullptr); }
  void operator()(const link::RemoteNextRequested&) const { c.emit("remote-next", nullptr); }
  void operator()(const link::RemoteMoveSingerRequested& m) const {
    dispatch::on_remote_move_singer(c, m);
  }
  void operator()(const link::RemoteRemoveRequested& m) const {
    c.emit("remote-remove-request", ordered_json{{"request_id", m.request_id}});
  }
  void operator()(const link::RemoteTriggerSoundboardRequested& m) const {
    c.emit("remote-trigger-soundboard", ordered_json{{"pad_id", m.pad_id}});
  }
  void operator()(const link::RemoteSearchSongsRequested& m) const {
    dispatch::on_remote_search(c, m);
  }
  // Our own answer type coming back from a server means nothing to the host.
  void operator()(const link::RemoteSearchResults&) const {}
  void operator()(const link::RemoteAddSongRequested& m) const {
    dispatch::on_remote_add_song(c, m);
  }
  void operator()(const link::RemoteAddSingerRequested& m) const {
    c.emit("remote-add-singer", ordered_json{{"singer_name", m.singer_name}});
  }
  void operator()(const link::RemoteDeleteSingerRequested& m) const {
    c.emit("remote-delete-singer", ordered_json{{"singer_id", m.singer_id}});
  }
  void operator()(const link::RemotePlayBreakRequested&) const {
    c.emit("remote-play-break", nullptr);
  }
  void operator()(const link::RemoteStopBreakRequested&) const {
    c.emit("remote-stop-break", nullptr);
  }
  void operator()(const link::RemoteSkipBreakRequested&) const {
    c.emit("remote-skip-break", nullptr);
  }
  void operator()(const link::SingerRenameRequested& m) const { dispatch::on_rename(c, m); }
  // The server's echo of our own snapshot.
  void operator()(const link::RotationState&) const {}
  void operator()(const link::SingerIdentity& m) const { dispatch::on_identity(c, m); }
  void operator()(const link::SingerMessageReceived& m) const {
    // The three plain fields are copied as they are; the other five pass through optional_text, so
    // the interface finds all eight keys in each event, null where the phone sent nothing.
    c.emit("singer-message-received", ordered_json{{"message_id", m.message_id},
                                                   {"singer_name", m.singer_name},
                                                   {"text", m.text},
                                                   {"kind", optional_text(m.kind)},
                                                   {"artist", optional_text(m.artist)},
                                                   {"title", optional_text(m.title)},
                                                   {"tip_amount", optional_text(m.tip_amount)},
                                                   {"reply_to_id", optional_text(m.reply_to_id)}});
  }
};

// While a restore holds the show: the messages that would change it, refused (answered where the
// phone can be answered). True when the message was one of them.
struct Refuse {
  // The same Ctx that Relay would get, so a refusal is answered on the link that delivered the
  // message.
  const Ctx& c;

  bool operator()(const link::NewRequest& m) const {
    c.reply(link::RequestRejected{m.singer_name, kShowRestoringText});
    return true;
  }
  bool operator()(const link::CheckInRequested& m) const {
    c.reply(link::CheckInResult{m.singer_name, false, 0, kShowRestoringText});
    return true;
  }
  bool operator()(const link::SingerRenameRequested& m) const {
    c.reply(link::RenameResult{m.old_name, m.new_name, false, kShowRestoringText});
    return true;
  }
  // A reorder is refused with the RequestRejected that a song request gets; the text tells the
  // phone why.
  bool operator()(const link::ReorderQueueRequested& m) const {
    c.reply(link::RequestRejected{m.singer_name, kShowRestoringText});
    return true;
  }
  // Overload resolution prefers the four exact overloads above, so this template sees only the
  // remaining types. Those listed here give true and are dropped without a reply; the rest give
  // false and go on to Relay, as BannedSingers does. A new message type therefore passes during a
  // restore unless it is added to this list or given its own overload.
  template <typename M>
  bool operator()(const M&) const {
    return std::is_same_v<M, link::RequestCancelled> || std::is_same_v<M, link::SingerConnected> ||
           std::is_same_v<M, link::SingerPaused> || std::is_same_v<M, link::SingerUnpaused> ||
           std::is_same_v<M, link::ApplauseReceived> || std::is_same_v<M, link::SingerPresence> ||
           std::is_same_v<M, link::GroupInviteResponse> || std::is_same_v<M, link::SingerIdentity>;
  }
};

class ShowServerMessageHandler final : public hostlink::ServerMessageHandler {
 public:
  // Keeps references, not copies: the states, the event sink and the clock must outlive the last
  // shared_ptr to this handler.
  ShowServerMessageHandler(States& states, EventSink& events, const Clock& clock)
      : states_(states), events_(events), clock_(clock) {}

  // A branch that fails throws to the link, which reads on and counts the failure (the server
  // info's failed_link_messages); the shared states stay as the branch left them between its
  // steps.
  void handle(link::ServerToHostMessage message, const hostlink::LinkContext& link) override {
    // Looked up for each message, so search connections registered after the handler was made are
    // still found; until then own_searches_ takes their place.
    auto* searches = states_.try_get<catalog::SearchConnections>();
    const Ctx c{states_, events_, clock_, link, searches != nullptr ? *searches : own_searches_};
    // The order of the two tests matters: visiting Refuse may already send a refusal to the phone,
    // so it must run only once the restore is known to hold the show.
    if (restore_holds_data(states_) && std::visit(Refuse{c}, message)) {
      // Only the message's tag is logged, which also covers the types that are dropped without a
      // reply.
      logf(dispatch::kHostlinkLog, "Refused a phone's {} while a backup restore holds the show",
           link::server_to_host_tag(message));
      return;
    }
    std::visit(Relay{c}, message);
  }

 private:
  States& states_;
  EventSink& events_;
  const Clock& clock_;
  // For a registry without the application's search connections.
  catalog::SearchConnections own_searches_;
};

}  // namespace

// The default clock is the process-wide SystemClock instance; another clock passed here must live
// as long as the handler.
std::shared_ptr<hostlink::ServerMessageHandler> make_server_message_handler(States& states,
                                                                            EventSink& events,
                                                                            const Clock& clock) {
  return std::make_shared<ShowServerMessageHandler>(states, events, clock);
}

}  // namespace orv::app
