/*
 * Declares one registering function per group of request commands; four of them also take a clock,
 * while the lookup, blocklist, song preference and session groups are registered without one.
 */
#pragma once
// The registrars behind `register_request_commands`, one per group of commands.
#include "app/command_registry.hpp"
#include "core/time.hpp"

namespace orv::app {

void register_request_add_commands(CommandRegistry& registry, const Clock& clock);
void register_request_edit_commands(CommandRegistry& registry, const Clock& clock);
void register_request_lookup_commands(CommandRegistry& registry);
void register_turn_commands(CommandRegistry& registry, const Clock& clock);
void register_play_now_command(CommandRegistry& registry, const Clock& clock);
void register_blocklist_commands(CommandRegistry& registry);
void register_song_pref_commands(CommandRegistry& registry);
void register_session_commands(CommandRegistry& registry);

}  // namespace orv::app
