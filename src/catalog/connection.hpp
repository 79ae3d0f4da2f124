#pragma once
// Connections to the catalog file and the shared state that names it.
#include <SQLiteCpp/Database.h>

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/error.hpp"

namespace orv::catalog {

using Connection = SQLite::Database;

inline constexpr int kBusyTimeoutMs = 5000;

// Opens the file read-write (created when missing, URI names accepted, no per-connection mutex),
// with the 5000 ms busy timeout, foreign keys on and recursive triggers off. A file that exists
// but cannot be written (its mode, a read-only medium) is opened read-only by SQLite itself, so
// it can still be read: `is_read_only` tells. The error carries the database layer's own text in
// `message`.
std::expected<Connection, CatalogError> open_connection(const std::filesystem::path& path);

// The connection cannot write (the file or its medium is read-only).
bool is_read_only(Connection& db);

// Names of a table's columns in declaration order (empty for a missing table).
std::expected<std::vector<std::string>, CatalogError> table_column_names(Connection& db,
                                                                         std::string_view table);

// Makes every statement on `db` fail with SQLite's "interrupted" once `stop` is set (looked at
// every thousand steps of SQLite's machine), so long database work gives up at the program's
// stop and its transaction rolls back. Null: nothing stops the statements.
void interrupt_on_stop(Connection& db, const std::atomic<bool>* stop);

// Runs `body` between "BEGIN" and "COMMIT". Any failure, a failed COMMIT included, sends
// "ROLLBACK" (whose own failure is ignored) and returns the first error. Never nest these.
std::expected<void, CatalogError> run_in_transaction(
    Connection& db, const std::function<std::expected<void, CatalogError>()>& body);

// Where the catalog file is, and the host connection that commands share under the lock. The app
// keeps it in a Guarded<DbState>; background work copies `db_path` and opens its own connection.
struct DbState {
  std::filesystem::path db_path;
  std::optional<Connection> connection;
};

}  // namespace orv::catalog
