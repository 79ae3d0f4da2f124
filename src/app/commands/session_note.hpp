#pragma once
// `take_session_recovery_note`: the one-time note about a saved show that could not be
// restored at start-up. The first call answers it, every later one null.
#include "app/command_registry.hpp"

namespace orv::app {

void register_session_note_commands(CommandRegistry& registry);

}  // namespace orv::app
