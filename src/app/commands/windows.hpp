#pragma once
// The window commands: the two display windows that face the room ("lyrics", "rotation")
// shown, hidden and queried, full screen for any window, and web links opened in the system
// browser. They run at once on the delivering thread and work on the shell's window layer
// (`shell::WindowLayer`) and URL handler (`shell::UrlOpener`), which the program registers as
// shared states.
#include "app/command_registry.hpp"

namespace orv::app {

void register_window_commands(CommandRegistry& registry);

}  // namespace orv::app
