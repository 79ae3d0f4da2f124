#include "app/commands/midi.hpp"

#include "app/command_context.hpp"
#include "core/midi/midi_inputs.hpp"

namespace orv::app {

void register_midi_commands(CommandRegistry& registry) {
  registry.immediate("midi_list_inputs", [](CommandContext& c) -> Result {
    return midi::ports_json(c.state<midi::MidiInputs>("midi").ports());
  });
}

}  // namespace orv::app
