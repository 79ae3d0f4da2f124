#pragma once
// The updater and restart commands, over the shell's `shell::UpdateService` and
// `shell::ProcessControl` shared states:
//   check_for_update  -> null, or {"version", "notes"} of the update on offer
//   install_update    -> null once the package verified and its installer finished
//   relaunch_app      -> null; the program then restarts itself
// Without an update service registered, the check answers that no update is available.
#include "app/command_registry.hpp"

namespace orv::app {

void register_update_commands(CommandRegistry& registry);

}  // namespace orv::app
