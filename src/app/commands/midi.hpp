#pragma once
// The MIDI command: the system's MIDI inputs (`midi::MidiInputs`, registered by the program),
// for interfaces whose web view has no Web MIDI of its own.
#include "app/command_registry.hpp"

namespace orv::app {

void register_midi_commands(CommandRegistry& registry);

}  // namespace orv::app
