/*
 * Opens the database and readies its performance history before handing the connection over, so a
 * caller gets either a prepared connection or the error text.
 */
#include "history/history_db.hpp"

#include "catalog/host_tables.hpp"

namespace orv::history {

std::expected<catalog::Connection, std::string> open_history_connection(
    const std::filesystem::path& db_path) {
  auto db = catalog::open_connection(db_path);
  if (!db) return std::unexpected(std::move(db.error().message));
  if (auto ready = catalog::ensure_performance_history(*db); !ready)
    return std::unexpected(std::move(ready.error()));
  return std::move(*db);
}

}  // namespace orv::history
