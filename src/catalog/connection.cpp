/*
 * Opens catalog connections with the settings the catalog relies on, and wraps work on them so
 * that failures come back as CatalogError values. Interruption is set per connection through
 * SQLite's progress handler.
 */
#include "catalog/connection.hpp"

#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include "catalog/sql.hpp"

namespace orv::catalog {

std::expected<Connection, CatalogError> open_connection(const std::filesystem::path& path) {
  return sql::catching([&] {
    Connection db(
        path.string(),
        SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_URI | SQLite::OPEN_NOMUTEX,
        kBusyTimeoutMs);
    // Debian's engine defaults are the opposite of what the catalog relies on: the version rows
    // and the saved playlist tracks need enforced foreign keys, the FTS triggers must not recurse.
    db.exec("PRAGMA foreign_keys = ON; PRAGMA recursive_triggers = OFF;");
    return db;
  });
}

bool is_read_only(Connection& db) {
  return sqlite3_db_readonly(db.getHandle(), "main") == 1;
}

std::expected<std::vector<std::string>, CatalogError> table_column_names(Connection& db,
                                                                         std::string_view table) {
  return sql::catching([&] {
    SQLite::Statement st(db, "SELECT name FROM pragma_table_info(?1)");
    sql::bind(st, 1, table);
    std::vector<std::string> names;
    while (st.executeStep()) names.push_back(sql::get_text(st, 0));
    return names;
  });
}

namespace {

// A nonzero result makes SQLite abandon the running statement.
int stop_requested_handler(void* stop) {
  return static_cast<const std::atomic<bool>*>(stop)->load(std::memory_order_relaxed) ? 1 : 0;
}

}  // namespace

void interrupt_on_stop(Connection& db, const std::atomic<bool>* stop) {
  constexpr int kStepsBetweenLooks = 1000;
  if (stop == nullptr) {
    sqlite3_progress_handler(db.getHandle(), 0, nullptr, nullptr);
    return;
  }
  // SQLite keeps this bare pointer, so the flag must outlive the connection or be cleared first
  // with a null stop.
  sqlite3_progress_handler(db.getHandle(), kStepsBetweenLooks, stop_requested_handler,
                           const_cast<std::atomic<bool>*>(stop));
}

std::expected<void, CatalogError> run_in_transaction(
    Connection& db, const std::function<std::expected<void, CatalogError>()>& body) {
  // take hands an error that body returns on as a failure, so it rolls back just as a thrown one
  // does.
  return sql::catching([&] { sql::transaction(db, [&] { sql::take(body()); }); });
}

}  // namespace orv::catalog
