#pragma once
// What every command of the table does to the data a backup restore replaces at the next
// start: the catalog database (songs, versions, brand preferences, settings, history, the DJ
// tables, the stem-service records) and the show the session file keeps (the line and its
// singers, the phone requests waiting for the host, the song files, the decks' tracks, the
// turn to resume). From the moment a restore starts until the restart that applies it, the
// dispatcher refuses every command that changes them, rather than take a change the restart
// would drop.
//
// Each name is declared here once, in one of the two lists; the registry takes the effect from
// here when a command is registered, and refuses a command whose name is in neither list, so a
// new command cannot reach the table without saying what it does. Stopping sound (the player,
// the decks, automix, the preview) is always allowed, and so is everything that only reads,
// writes files of the operator's choosing (exports, reports, backups), or works on the player,
// the decks' sound, the windows and the phones' connections.
#include <optional>
#include <span>
#include <string_view>

#include "app/command_registry.hpp"

namespace orv::app {

// The effect declared for `name`; none for a name in neither list.
std::optional<Effect> declared_effect(std::string_view name);

// The two lists, for the table's own check: no name in both, every name registered.
std::span<const std::string_view> commands_changing_data();
std::span<const std::string_view> commands_leaving_data();

}  // namespace orv::app
