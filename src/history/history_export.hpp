#pragma once
// Taking the performance history out: as a CSV file, or as a new database in the history layout
// of OpenKJ, another karaoke host program. Both refuse the application's own data files as
// destinations and replace the destination only once the new file is complete; a file that
// cannot be written answers "Could not write {}: {}" with the destination and the system's text.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/connection.hpp"
#include "core/stop_flag.hpp"
#include "core/write_destination.hpp"

namespace orv::history {

// "singer,artist,title,sung_at", then one line per performance by sung_at, then singer name
// without regard to case; each value through the CSV field quoting.
std::expected<std::string, std::string> history_csv_text(catalog::Connection& db,
                                                         std::uint64_t& rows);

// The number of performances written.
// kStoppedText, `dest` untouched, once `stop` is set (for both exports).
std::expected<std::uint64_t, std::string> export_history_csv(const std::filesystem::path& db_path,
                                                             const std::filesystem::path& dest,
                                                             const OwnFiles& own,
                                                             const StopFlag* stop = nullptr);

// The OpenKJ history schema, statement by statement as OpenKJ writes it.
inline constexpr std::string_view kOpenKjSchema =
    "CREATE TABLE historySingers(id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL "
    "UNIQUE);\n"
    "CREATE TABLE historySongs(id INTEGER PRIMARY KEY AUTOINCREMENT, historySinger INT NOT NULL, "
    "filepath TEXT NOT NULL, artist TEXT, title TEXT, songid TEXT, keychange INT DEFAULT(0), "
    "plays INT DEFAULT(0), lastplay TIMESTAMP);\n"
    "CREATE INDEX idx_historySinger on historySongs(historySinger);\n"
    "PRAGMA user_version = 106;";

struct OpenKjExport {
  std::uint64_t songs = 0;    // historySongs rows
  std::uint64_t singers = 0;  // historySingers rows
};

// One historySingers row per singer (Unicode case-insensitive), one historySongs row per
// singer, artist and title (ASCII case-insensitive) with its plays and latest sung_at. Each
// name, artist and title is written in its smallest spelling in plain text order.
std::expected<OpenKjExport, std::string> export_history_openkj(const std::filesystem::path& db_path,
                                                               const std::filesystem::path& dest,
                                                               const OwnFiles& own,
                                                               const StopFlag* stop = nullptr);

}  // namespace orv::history
