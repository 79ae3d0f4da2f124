#pragma once
// The rotation and singer commands: the line view and its queries, singer editing and merging,
// pauses, claims, avatars and reserved names, the line policies, the show configuration, extra
// singers on the turn in progress, reservations and pending phone requests, the show's analytics,
// and the song-completion broadcast.
#include "app/command_registry.hpp"
#include "core/time.hpp"

namespace orv::app {

// Registers every one of them. `clock` stamps pause deadlines and performance times and must
// outlive the registry.
void register_singer_commands(CommandRegistry& registry,
                              const Clock& clock = SystemClock::instance());

}  // namespace orv::app
