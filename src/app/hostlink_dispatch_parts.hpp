#pragma once
// Inside the server-message handler: what every branch works with, and the branches that do
// more than relay a message to the interface.
#include <nlohmann/json.hpp>
#include <string_view>

#include "app/app_states.hpp"
#include "app/states.hpp"
#include "core/events.hpp"
#include "core/time.hpp"
#include "hostlink/rotation_snapshot.hpp"
#include "hostlink/server_message_handler.hpp"
#include "link/server_message.hpp"
#include "server/local_server.hpp"

namespace orv::app::dispatch {

inline constexpr std::string_view kHostlinkLog = "hostlink";

struct Ctx {
  States& states;
  EventSink& events;
  const Clock& clock;
  const hostlink::LinkContext& link;
  // The search connections the operator's search keeps too.
  catalog::SearchConnections& searches;

  LineShowState* show() const { return states.try_get<LineShowState>(); }
  PendingRequestsState* pending() const { return states.try_get<PendingRequestsState>(); }
  ReservedNamesState* reserved() const { return states.try_get<ReservedNamesState>(); }
  LocalServerStateCell* server() const { return states.try_get<LocalServerStateCell>(); }

  void reply(link::HostMessage message) const { link.reply(std::move(message)); }
  // A fresh rotation snapshot of the show the caller holds locked, on the delivering link only.
  void snapshot(const show::LineShow& locked) const {
    link.reply(hostlink::build_rotation_update(locked));
  }
  void emit(std::string_view event, const nlohmann::ordered_json& payload) const {
    events.emit(event, payload);
  }
};

// Phone requests.
void on_new_request(const Ctx& c, const link::NewRequest& m);
void on_request_cancelled(const Ctx& c, const link::RequestCancelled& m);

// Singer actions.
void on_singer_connected(const Ctx& c, const link::SingerConnected& m);
void on_singer_paused(const Ctx& c, const link::SingerPaused& m);
void on_singer_unpaused(const Ctx& c, const link::SingerUnpaused& m);
void on_applause(const Ctx& c);
void on_check_in(const Ctx& c, const link::CheckInRequested& m);
void on_presence(const Ctx& c, const link::SingerPresence& m);
void on_group_invite_response(const Ctx& c, const link::GroupInviteResponse& m);
void on_reorder(const Ctx& c, const link::ReorderQueueRequested& m);
void on_rename(const Ctx& c, const link::SingerRenameRequested& m);
void on_identity(const Ctx& c, const link::SingerIdentity& m);

// Remote control and library browsing.
void on_browse_library(const Ctx& c, const link::BrowseLibraryForwarded& m);
void on_remote_search(const Ctx& c, const link::RemoteSearchSongsRequested& m);
void on_remote_move_singer(const Ctx& c, const link::RemoteMoveSingerRequested& m);
void on_remote_add_song(const Ctx& c, const link::RemoteAddSongRequested& m);

}  // namespace orv::app::dispatch
