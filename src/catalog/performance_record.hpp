#pragma once
// Counting a performed song: its play count in `songs` and one `performance_history` row per
// singer. The calls with a path open their own connection on the catalog file (5 s busy
// timeout), so the playback thread can call them without sharing a connection; the others work
// on the connection given. Failures are the database layer's text; the caller decides where
// they go.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/connection.hpp"

namespace orv::catalog {

// The gig a performance belongs to.
struct HistoryGig {
  std::string id;
  std::optional<std::string> label;
};

// Adds one to the play count of the one song whose artist and title (trimmed) match without
// regard to case: the default version, else the lowest id. No match changes nothing.
std::expected<void, std::string> bump_song_play_count(const std::filesystem::path& db_path,
                                                      std::string_view artist,
                                                      std::string_view title);
std::expected<void, std::string> bump_song_play_count(Connection& db, std::string_view artist,
                                                      std::string_view title);

// One row per singer name (trimmed; blank names skipped), in order, with the trimmed artist and
// title, the local time and the gig (null columns without one). Each row stands alone: the first
// failure stops the work and the rows before it stay.
std::expected<void, std::string> record_performance_history(
    const std::filesystem::path& db_path, const std::vector<std::string>& singer_names,
    std::string_view artist, std::string_view title, const std::optional<HistoryGig>& gig);
// On a connection whose history table is ready (ensure_performance_history, which makes a
// transaction of its own and so cannot run inside another one).
std::expected<void, std::string> record_performance_history(
    Connection& db, const std::vector<std::string>& singer_names, std::string_view artist,
    std::string_view title, const std::optional<HistoryGig>& gig);

}  // namespace orv::catalog
