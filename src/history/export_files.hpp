#pragma once
// Where exports may be written, and how: never over the application's own data (its database,
// the database's "-wal" and "-shm" companions, the session file), and always through a new file
// beside the destination that replaces it only once complete, so a failure keeps the old one.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace orv::history {

inline constexpr std::string_view kOwnDataRefusal =
    "Refusing to overwrite Orvella's own data file: {}";

// Refuses a destination that is, or resolves to, one of the data files that live with the
// database at `db_path`.
std::expected<void, std::string> check_export_destination(const std::filesystem::path& db_path,
                                                          const std::filesystem::path& dest);

// The whole text written to `dest` in one piece; the system's error text on failure.
std::expected<void, std::string> write_export_text(const std::filesystem::path& dest,
                                                   std::string_view text);

}  // namespace orv::history
