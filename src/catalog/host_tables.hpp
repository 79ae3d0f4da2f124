#pragma once
// Tables of the host side kept in the catalog file: settings, the performance history and the
// per-singer pitch and tempo memory. Each user calls the ensure_* it needs after opening its
// connection; they are idempotent and cheap. Failures are the database layer's text.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "catalog/connection.hpp"

namespace orv::catalog {

std::expected<void, std::string> ensure_app_settings_table(Connection& db);
// Creates performance_history and its indexes, adds the gig columns, ensures app_settings, and
// once per file moves the application's own UTC rows to local time.
std::expected<void, std::string> ensure_performance_history(Connection& db);
std::expected<void, std::string> ensure_singer_song_prefs_table(Connection& db);
// Creates `singer_log` (name TEXT PRIMARY KEY COLLATE NOCASE, last_seen TEXT NOT NULL in SQLite
// date-time text, times_seen INTEGER NOT NULL DEFAULT 1) when it is missing, and nothing else.
std::expected<void, std::string> ensure_singer_log(Connection& db);

// "SELECT value FROM app_settings WHERE key = ?1": the value, or none when unset.
std::expected<std::optional<std::string>, std::string> read_app_setting(Connection& db,
                                                                        std::string_view key);
// The settings upsert: inserts the key or replaces its value.
std::expected<void, std::string> write_app_setting(Connection& db, std::string_view key,
                                                   std::string_view value);

}  // namespace orv::catalog
