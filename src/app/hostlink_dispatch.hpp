#pragma once
// Turns what the show servers send into interface events, host-side actions and replies.
#include <memory>

#include "app/states.hpp"
#include "core/events.hpp"
#include "core/time.hpp"
#include "hostlink/server_message_handler.hpp"

namespace orv::app {

// The handler both host links (LAN and relay) hand their server messages to.
std::shared_ptr<hostlink::ServerMessageHandler> make_server_message_handler(
    States& states, EventSink& events, const Clock& clock = SystemClock::instance());

}  // namespace orv::app
