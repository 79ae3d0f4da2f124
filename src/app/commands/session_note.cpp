/*
 * Registers the command that takes the stored note out of its state and answers it as a JSON
 * string, or null when there is nothing to take.
 */
#include "app/commands/session_note.hpp"

#include "app/app_states.hpp"
#include "app/command_context.hpp"

namespace orv::app {

void register_session_note_commands(CommandRegistry& registry) {
  registry.immediate("take_session_recovery_note", {"note"},
                     [](CommandContext&, SessionRecoveryNoteState& note) -> Result {
                       auto text = note.take();
                       if (!text) return nullptr;
                       return nlohmann::ordered_json(std::move(*text));
                     });
}

}  // namespace orv::app
