#pragma once
// The DJ commands: the engine's lifecycle and devices, the decks and the mixer, beat sync and
// autofade, the interface's own audio, track loading and hot cues. They take the DJ host's
// state under the key `state` (dj/dj_host.hpp).
#include "app/command_registry.hpp"

namespace orv::app {

void register_dj_commands(CommandRegistry& registry);

}  // namespace orv::app
