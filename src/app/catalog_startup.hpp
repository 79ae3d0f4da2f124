#pragma once
// The catalog's part of start-up: the file is opened once, brought to the current schema, given
// its settings table, and the break music of older releases is folded into one playlist.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "catalog/connection.hpp"

namespace orv::app {

inline constexpr const char* kBreakPlaylistUnifiedKey = "break_playlist_unified_v1";

// Older releases kept break music in the `break_tracks` table and in deck B's playlist; the
// break player now plays deck A's. Once per file (marked by the setting above holding "1"),
// deck A's playlist gets every legacy track and then every deck B track whose path it does not
// hold yet, in their order. The legacy table and deck B stay as they are. Answers how many
// tracks deck A gained.
std::expected<std::size_t, std::string> unify_break_playlist(catalog::Connection& db);

// Opens `db_path`, initialises the schema and the settings table and runs the unification, on a
// connection closed again at the end. Start-up goes on either way, and commands open the
// database again when they need it. A catalog that cannot be opened, read or written is left as
// it is (nothing is created, repaired or replaced) and answers the operator's note naming the
// file and the reason; the same goes to stderr.
std::optional<std::string> prepare_catalog(const std::filesystem::path& db_path);

}  // namespace orv::app
