#include "app/commands/command_table.hpp"

#include "app/commands/session_note.hpp"
#include "app/commands/settings.hpp"

namespace orv::app {

void register_commands(CommandRegistry& registry) {
  register_settings_commands(registry);
  register_session_note_commands(registry);
}

}  // namespace orv::app
