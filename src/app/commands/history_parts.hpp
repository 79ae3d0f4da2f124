#pragma once
// The registrars behind `register_history_commands`, and the history connection as the
// commands open it.
#include <expected>
#include <string>
#include <utility>

#include "app/app_states.hpp"
#include "app/command_registry.hpp"
#include "app/commands/library_frame.hpp"
#include "core/time.hpp"
#include "history/history_db.hpp"

namespace orv::app {

void register_history_lookup_commands(CommandRegistry& registry, const Clock& clock);
void register_history_analytics_commands(CommandRegistry& registry);
void register_history_import_commands(CommandRegistry& registry);
void register_history_export_commands(CommandRegistry& registry);

// Copies the database path, opens the history connection on it and runs `work(connection)`,
// on the calling thread. The connection closes when the work ends.
template <typename F>
Result with_history_connection(DbStateCell& db, F&& work) {
  auto connection = history::open_history_connection(db_path_of(db));
  if (!connection) return std::unexpected(std::move(connection.error()));
  return work(*connection);
}

// A history result as the command's answer.
template <typename T>
Result answer(std::expected<T, std::string> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return nlohmann::ordered_json(std::move(*r));
}

}  // namespace orv::app
