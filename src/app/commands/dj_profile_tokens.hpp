#pragma once
// The cloud sync tokens of linked DJ profiles. They stay with the core, under their own keys in
// the settings table, so the profiles' JSON (which the interface reads, captures and sends to
// other rigs) never carries one. Keys follow the profile name without regard to case.
#include "app/command_registry.hpp"

namespace orv::app {

void register_dj_profile_token_commands(CommandRegistry& registry);

}  // namespace orv::app
