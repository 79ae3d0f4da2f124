#pragma once
// Telling the interface and the show servers that a song has ended, and setting the applause
// counter back to zero on both. None of these changes the line or the show's stored applause.
#include <cstdint>
#include <string>
#include <vector>

#include "app/app_states.hpp"
#include "app/commands/rotation_push.hpp"
#include "core/events.hpp"

namespace orv::app {

// Queues `song_completed` on each host link that exists, the LAN link first.
void send_song_completed(LocalServerStateCell& server, std::vector<std::string> singer_names,
                         std::string artist, std::string title, std::uint32_t applause,
                         bool was_band);

// Emits "applause-count" 0 to the interface, then queues `applause_total` 0 on each host link.
void broadcast_applause_reset(EventSink& events, LocalServerStateCell& server);

// The song is over: `song_completed`, then a fresh rotation snapshot (taking the show's lock for
// it), then the applause reset. Each link therefore receives them in that order.
void broadcast_song_completed_body(EventSink& events, LineShowState& show,
                                   LocalServerStateCell& server,
                                   std::vector<std::string> singer_names, std::string artist,
                                   std::string title, std::uint32_t applause, bool was_band);

}  // namespace orv::app
