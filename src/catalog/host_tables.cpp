/*
 * Creates the host's tables on demand and reads and writes single settings. The statements that
 * can fail run through as_text_error, which turns a database failure into plain text for the
 * caller. The performance history also needs the settings table, because a marker row there
 * records that its times have been converted.
 */
#include "catalog/host_tables.hpp"

#include <SQLiteCpp/Statement.h>

#include "catalog/sql.hpp"

namespace orv::catalog {
namespace {

// Runs f under sql::catching and keeps only the error's message, dropping its kind, so callers see
// no display prefix. T is whatever f returns.
template <typename F>
auto as_text_error(F&& f) {
  auto r = sql::catching(std::forward<F>(f));
  using T = typename decltype(r)::value_type;
  if (!r) return std::expected<T, std::string>(std::unexpect, std::move(r.error().message));
  // A void result has no value to move out, so it needs its own branch.
  if constexpr (std::is_void_v<T>) {
    return std::expected<T, std::string>();
  } else {
    return std::expected<T, std::string>(std::move(*r));
  }
}

// Only the existence of the row counts; its value is not looked at.
bool marker_present(Connection& db) {
  SQLite::Statement st(db, "SELECT value FROM app_settings WHERE key = 'history_localtime_v1'");
  return st.executeStep();
}

}  // namespace

std::expected<void, std::string> ensure_app_settings_table(Connection& db) {
  return as_text_error([&] {
    db.exec("CREATE TABLE IF NOT EXISTS app_settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
  });
}

std::expected<void, std::string> ensure_performance_history(Connection& db) {
  auto created = as_text_error([&] {
    db.exec(R"sql(
CREATE TABLE IF NOT EXISTS performance_history (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  singer_name TEXT NOT NULL,
  artist TEXT NOT NULL DEFAULT '',
  title TEXT NOT NULL,
  sung_at TEXT NOT NULL DEFAULT (datetime('now')),
  source TEXT NOT NULL DEFAULT 'orvella'
);
CREATE INDEX IF NOT EXISTS idx_perf_singer ON performance_history(singer_name);
CREATE INDEX IF NOT EXISTS idx_perf_song ON performance_history(artist, title);
)sql");
  });
  if (!created) return created;
  // Fails harmlessly on files that already have the columns.
  db.tryExec("ALTER TABLE performance_history ADD COLUMN gig_id TEXT");
  db.tryExec("ALTER TABLE performance_history ADD COLUMN gig_label TEXT");
  // Must come before the marker is read, since that query would fail without the table.
  if (auto r = ensure_app_settings_table(db); !r) return r;
  return as_text_error([&] {
    // This first look takes no write lock, so calls after the conversion stay cheap.
    if (marker_present(db)) return;
    // The marker is checked again, the rows converted and the marker written under one write
    // lock, so two first callers can never shift the same rows twice and a failed marker write
    // takes the conversion back with it.
    sql::transaction(
        db,
        [&] {
          if (marker_present(db)) return;
          // With 'localtime', SQLite takes the stored text as UTC: at UTC+2, 22:30 becomes 00:30
          // of the next day. Rows from other sources keep their times.
          db.exec(
              "UPDATE performance_history SET sung_at = datetime(sung_at, 'localtime') "
              "WHERE source = 'orvella'");
          db.exec(
              "INSERT OR REPLACE INTO app_settings (key, value) "
              "VALUES ('history_localtime_v1', '1')");
        },
        "BEGIN IMMEDIATE");
  });
}

// NOCASE on the key columns makes names that differ only in ASCII case share one row.
std::expected<void, std::string> ensure_singer_song_prefs_table(Connection& db) {
  return as_text_error([&] {
    db.exec(R"sql(
CREATE TABLE IF NOT EXISTS singer_song_prefs (
  singer_name TEXT NOT NULL COLLATE NOCASE,
  artist TEXT NOT NULL COLLATE NOCASE DEFAULT '',
  title TEXT NOT NULL COLLATE NOCASE,
  pitch REAL NOT NULL DEFAULT 0,
  tempo REAL NOT NULL DEFAULT 1.0,
  PRIMARY KEY (singer_name, artist, title)
)
)sql");
  });
}

std::expected<void, std::string> ensure_singer_log(Connection& db) {
  return as_text_error([&] {
    db.exec(
        "CREATE TABLE IF NOT EXISTS singer_log ("
        "name TEXT PRIMARY KEY COLLATE NOCASE, "
        "last_seen TEXT NOT NULL, "
        "times_seen INTEGER NOT NULL DEFAULT 1)");
  });
}

std::expected<std::optional<std::string>, std::string> read_app_setting(Connection& db,
                                                                        std::string_view key) {
  return as_text_error([&]() -> std::optional<std::string> {
    SQLite::Statement st(db, "SELECT value FROM app_settings WHERE key = ?1");
    sql::bind(st, 1, key);
    // A missing key is a successful, empty answer, distinct from a database error.
    if (!st.executeStep()) return std::nullopt;
    return sql::get_text(st, 0);
  });
}

std::expected<void, std::string> write_app_setting(Connection& db, std::string_view key,
                                                   std::string_view value) {
  return as_text_error([&] {
    // The conflict clause relies on key being the primary key; excluded.value is the value that
    // this insert tried to store.
    sql::execute(db,
                 "INSERT INTO app_settings (key, value) VALUES (?1, ?2) "
                 "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                 key, value);
  });
}

}  // namespace orv::catalog
