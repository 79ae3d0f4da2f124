#pragma once
// The descriptive record of a deck's track as the host builds it: artist and title from the
// file name, the length, and the tempo, beat grid and key of the analysis cache (a grid set by
// hand wins over the detected one). Also the cache's fingerprint of a file and the row an
// analysis is stored as.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "catalog/connection.hpp"
#include "catalog/dj_stores.hpp"
#include "dj/analysis/track_analysis.hpp"
#include "dj/engine/commands.hpp"

namespace orv::app {

// Size in bytes and modification time in whole seconds since 1970 (0 for earlier times), links
// followed. "cannot stat {}: {}" when the file's metadata cannot be read, "Not a regular file: {}"
// for a FIFO, a socket or a device (nothing reads those).
struct FileStamp {
  std::int64_t size = 0;
  std::int64_t mtime = 0;
};
std::expected<FileStamp, std::string> file_stamp(const std::string& path);

// (artist, title) from the file name: the stem with "_" as blanks, split at the first " - ",
// each part with its runs of white space made single blanks.
std::pair<std::string, std::string> split_artist_title_from_path(std::string_view path);

// The tempo and grid a row gives a deck: a stored manual grid (interval above 0) wins with
// bpm 60 / interval and confidence 1.
struct EffectiveGrid {
  std::optional<float> bpm;
  std::optional<float> bpm_confidence;
  std::optional<double> beat_anchor_secs;
  std::optional<double> beat_interval_secs;
  bool grid_manual = false;
};
EffectiveGrid effective_grid(const catalog::TrackAnalysisRow* row);

// Note the order: artist before title.
std::shared_ptr<const dj::DeckTrackInfo> deck_track_info(const std::string& filepath,
                                                         std::string artist, std::string title,
                                                         double duration_secs,
                                                         const catalog::TrackAnalysisRow* row);

// The cache row of a fresh analysis; no manual grid (the database keeps a stored one).
catalog::TrackAnalysisRow build_analysis_row(const std::string& filepath, std::int64_t file_size,
                                             std::int64_t mtime, const dj::TrackAnalysis& analysis);

// A connection of its own on the catalog file, with the catalog's schema guaranteed.
std::expected<catalog::Connection, std::string> open_catalog_connection(
    const std::filesystem::path& db_path);

}  // namespace orv::app
