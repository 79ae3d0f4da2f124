#pragma once
// What nearly every line command rests on: finding a singer by stage name, pausing one, and
// telling the show servers about the line.
//
// Lock order everywhere: the live show first, then the local server state. The functions that
// send take the local server state's lock themselves, so their caller holds the show's lock (or
// nothing) and never the local server state's.
#include <chrono>
#include <expected>
#include <string_view>

#include "app/app_states.hpp"
#include "core/guarded.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "link/host_message.hpp"
#include "rotation/line.hpp"
#include "rotation/line_error.hpp"
#include "server/local_server.hpp"
#include "show/show_state.hpp"

namespace orv::app {

// A pause lasts an hour from the moment it was (last) asked for.
inline constexpr std::chrono::seconds kPauseLength{3600};

// The singer whose stage name folds (Unicode trim, full lower-case mapping) to the same text as
// `name`: `slots` first, then `pause_queue`, then `idle_singers`, block seats in seat order.
using rotation::find_line_singer_by_name;

// Pauses the singer where they stand and sets their pause deadline to now + one hour (a pause
// of a paused singer renews it). Refuses a performer of the turn in progress (TurnInProgress)
// and a singer in none of the lists (UnknownSinger); a refusal changes nothing.
std::expected<void, rotation::LineError> set_line_singer_paused(show::LineShow& show,
                                                                const Uuid& singer,
                                                                const Clock& clock);

// Forgets the singer's pause deadline and every expiry mark of the singer.
void forget_singer_pause(show::LineShow& show, const Uuid& singer);

// The event that tells the operator's windows the line changed (no payload): a console, the
// phone remote or the phones may have changed it, and the windows read it again.
inline constexpr std::string_view kLineChangedEvent = "line-changed";

// Builds a fresh rotation snapshot from `show` for each host link that exists and queues it
// there, the LAN link first, then emits "line-changed" on the server state's `line_events`.
// The caller holds the show's lock and passes the locked show. Never waits and never fails: a
// full or closed queue loses that snapshot only.
void push_rotation_update(LocalServerStateCell& server, const show::LineShow& show);

// Queues one copy of `message` on each host link that exists, the LAN link first.
void send_to_show_servers(LocalServerStateCell& server, const link::HostMessage& message);

}  // namespace orv::app
