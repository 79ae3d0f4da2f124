#pragma once
// The history commands: singers' histories from the live show and from the performance history,
// moving a stage name's history aside, the long-run analytics and the gigs of the history,
// imports of other hosts' history files, folders and databases, and the history exports.
#include "app/command_registry.hpp"
#include "core/time.hpp"

namespace orv::app {

// `clock` gives the local date of archived stage names and must outlive the registry.
void register_history_commands(CommandRegistry& registry,
                               const Clock& clock = SystemClock::instance());

}  // namespace orv::app
