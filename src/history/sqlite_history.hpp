#pragma once
// Other hosts' history kept in an SQLite database: OpenKJ's own layout by its fixed join, any
// other layout by scanning the tables and guessing the columns from their names. The file is
// opened read-only, with its schema untrusted and the connection in defensive mode; its table
// and column names only ever reach a statement as quoted identifiers.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/connection.hpp"
#include "core/stop_flag.hpp"
#include "history/imported_play.hpp"

namespace orv::history {

inline constexpr std::string_view kNoHistoryTable =
    "This database has no recognizable singer-history table. If the app can export CSV, import "
    "that instead.";

// A name as a double-quoted identifier, inner double quotes doubled.
std::string quote_identifier(std::string_view name);

// The columns a table's names give each role, by position; a table qualifies with a singer and
// a title column.
struct HistoryColumns {
  std::optional<std::size_t> singer, title, artist, date, count;
};
HistoryColumns history_columns(const std::vector<std::string>& column_names);

// Opens the file as described above; "Could not open database: {}" when it cannot be.
std::expected<catalog::Connection, std::string> open_foreign_database(
    const std::filesystem::path& path);

// The fixed join of historySongs to historySingers.
std::expected<std::vector<ImportedPlay>, std::string> read_openkj_history_db(
    catalog::Connection& db);

// The table with singer and title columns that has the most rows (the first on a tie; at least
// one row): its plays and its name. None when no table qualifies.
struct HostTableRead {
  std::vector<ImportedPlay> plays;
  std::string table;
};
std::expected<std::optional<HostTableRead>, std::string> import_host_history_db(
    catalog::Connection& db);

// The whole reader: OpenKJ's layout when both of its tables are there, else the scan.
// kStoppedText once `stop` is set (the reading statements are interrupted).
std::expected<HistoryRead, std::string> read_sqlite_history(const std::filesystem::path& path,
                                                            const StopFlag* stop = nullptr);

}  // namespace orv::history
