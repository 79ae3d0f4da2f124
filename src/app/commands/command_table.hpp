#pragma once
// The command table: every command the interface can call, registered area by area. A name
// that is not registered is answered "Command {} not found" by the shell.
//
// To add an area: write commands/<area>.cpp with `void register_<area>_commands(
// CommandRegistry&)` registering each command with its exact name, its kind (`immediate`,
// `task` with its blocking-work failure text, or `dispatcher`) and its states and arguments
// taken in their order, declare it in commands/<area>.hpp, and add one line to
// `register_commands` (command_table.cpp).
#include "app/command_registry.hpp"

namespace orv::app {

// Registers the whole table.
void register_commands(CommandRegistry& registry);

}  // namespace orv::app
