/*
 * Answers one command without arguments by asking the shared MIDI inputs for their ports at each
 * call and turning them into JSON.
 */
#include "app/commands/midi.hpp"

#include "app/command_context.hpp"
#include "core/midi/midi_inputs.hpp"

namespace orv::app {

void register_midi_commands(CommandRegistry& registry) {
  registry.immediate("midi_list_inputs", {"midi"},
                     [](CommandContext&, midi::MidiInputs& inputs) -> Result {
                       return midi::ports_json(inputs.ports());
                     });
}

}  // namespace orv::app
