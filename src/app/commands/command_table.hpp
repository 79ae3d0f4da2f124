#pragma once
// The command table: every command the interface can call, registered area by area. A name
// that is not registered is answered "Command {} not found" by the shell.
//
// To add an area: write commands/<area>.cpp with `void register_<area>_commands(
// CommandRegistry&)` registering each command with its exact name, its kind (`immediate`,
// `task` with its blocking-work failure text, or `dispatcher`) and its states and arguments
// taken in their order, declare it in commands/<area>.hpp, and add one line to
// `register_commands` (command_table.cpp).
#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/command_registry.hpp"

namespace orv::app {

// The commands that change the show the session file keeps: the line and its singers, their
// requests and the phone requests waiting for the host, the turn on the mic, and the show's own
// settings. While a staged restore waits for the restart that replaces the show, the dispatcher
// refuses them (kShowHeldText) rather than take changes that would be dropped. Reading the
// show, the player, the DJ decks, the library and the settings stay open.
inline constexpr auto kShowChangingCommands = std::to_array<std::string_view>(
    {// singers
     "add_singer", "rename_singer", "delete_singer", "move_singer", "merge_singers", "pause_singer",
     "unpause_singer", "clear_no_show_flag", "dismiss_departure_alert", "approve_claim",
     "set_avatar_hidden", "ban_singer", "unban_singer",
     // requests
     "add_song_request", "add_group_song_request", "add_group_song_request_by_names",
     "add_late_arrival_song_request", "replace_request_song", "requeue_request",
     "swap_queue_entries", "delete_request", "release_incoming_request", "sync_pending_requests",
     // turns
     "start_playing", "resume_turn", "play_request_now", "complete_current",
     "set_current_song_extras",
     // the show's settings, and a new show
     "set_guest_tax", "set_join_policy", "set_alternation", "set_auto_remove_empty",
     "set_show_applause", "set_duplicate_policy", "set_show_config", "reset_session"});

// What the commands take from the running program rather than from a shared state.
struct CommandTableOptions {
  // The folder the local server looks for the singers' web app ("singer-www") in; none: phones
  // opening the server's address get its one-line text.
  std::optional<std::filesystem::path> resource_dir;
};

// Registers the whole table, with kShowChangingCommands marked. A table that registers a name
// twice (or refuses a registration otherwise), or marks a name it does not register, is broken:
// the answer then says so, naming each such command, and the program does not start with it.
[[nodiscard]] std::expected<void, std::string> register_commands(
    CommandRegistry& registry, const CommandTableOptions& options = {});

}  // namespace orv::app
