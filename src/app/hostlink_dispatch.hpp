#pragma once
// Turns what the show servers send into interface events, host-side actions and replies. While
// a restore holds the show (restore_holds_data), what would change it is refused: a phone that
// can be answered is told kShowRestoringText, the rest is dropped with a line on stderr.
#include <memory>

#include "app/states.hpp"
#include "core/events.hpp"
#include "core/time.hpp"
#include "hostlink/server_message_handler.hpp"

namespace orv::app {

// What a phone is told when it asks for a change while a staged restore waits for the restart
// that replaces the show: its request, check-in, rename or reorder is not taken.
inline constexpr const char* kShowRestoringText =
    "The host is restoring the show from a backup; try again in a minute.";

// The handler both host links (LAN and relay) hand their server messages to.
std::shared_ptr<hostlink::ServerMessageHandler> make_server_message_handler(
    States& states, EventSink& events, const Clock& clock = SystemClock::instance());

}  // namespace orv::app
