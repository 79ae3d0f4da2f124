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

std::expected<void, CatalogError> run_in_transaction(
    Connection& db, const std::function<std::expected<void, CatalogError>()>& body) {
  return sql::catching([&] { sql::transaction(db, [&] { sql::take(body()); }); });
}

}  // namespace orv::catalog
