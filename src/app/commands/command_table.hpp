#pragma once
// The command table: every command the interface can call, registered area by area. A name
// that is not registered is answered "Command {} not found" by the shell.
//
// To add an area: write commands/<area>.cpp with `void register_<area>_commands(
// CommandRegistry&)` registering each command with its exact name, its kind (`immediate`,
// `task` with its blocking-work failure text, or `dispatcher`) and its states and arguments
// taken in their order, declare it in commands/<area>.hpp, add one line to
// `register_commands` (command_table.cpp), and list each new name in commands/command_effects
// by what it does to the data a backup restore replaces.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "app/command_registry.hpp"

namespace orv::app {

// What the commands take from the running program rather than from a shared state.
struct CommandTableOptions {
  // The folder the local server looks for the singers' web app ("singer-www") in; none: phones
  // opening the server's address get its one-line text.
  std::optional<std::filesystem::path> resource_dir;
};

// Registers the whole table. A table that registers a name twice (or refuses a registration
// otherwise, as for a name whose effect is not declared), or declares the effect of a name it
// does not register, or of one name twice, is broken: the answer then says so, naming each such
// command, and the program does not start with it.
[[nodiscard]] std::expected<void, std::string> register_commands(
    CommandRegistry& registry, const CommandTableOptions& options = {});

}  // namespace orv::app
