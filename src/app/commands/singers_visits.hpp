#pragma once
// The singer log: one row per stage name seen at a show, with when it was last seen and how
// many visits it has. The table lives in the application's database file.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "catalog/connection.hpp"

namespace orv::app {

// Creates `singer_log` (name TEXT PRIMARY KEY COLLATE NOCASE, last_seen TEXT NOT NULL in SQLite
// UTC date-time text, times_seen INTEGER NOT NULL DEFAULT 1) when it is missing.
std::expected<void, std::string> ensure_singer_log(catalog::Connection& db);

// Counts one visit of the trimmed name on a connection of its own: a new row seen now, or an
// existing row (matched without regard to ASCII case) seen now once more. A failure is written
// to stderr as "Failed to record singer visit for '{}': {}" and goes no further.
void record_singer_visit(const std::filesystem::path& db_path, std::string_view name);

}  // namespace orv::app
