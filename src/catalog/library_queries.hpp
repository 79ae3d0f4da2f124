#pragma once
// Read-only catalog queries behind the library maintenance screens: totals, unparsed songs,
// brand list, version-group overviews, artist spellings, the songbook, and lookups by title.
// Failures carry the database's own text in `message`; commands choose whether to prefix it.
#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalog/catalog_song.hpp"
#include "catalog/connection.hpp"
#include "catalog/error.hpp"

namespace orv::catalog {

struct LibraryStats {
  std::int64_t total_songs = 0;
  std::int64_t unparsed = 0;          // artist or title blank after SQL TRIM
  std::int64_t duplicate_groups = 0;  // version groups in use
  std::int64_t distinct_artists = 0;
  std::vector<std::pair<std::string, std::int64_t>> brands;  // most songs first, then by code
};
void to_json(nlohmann::ordered_json& j, const LibraryStats& stats);

struct ManufacturerPref {
  std::int64_t id = 0;
  std::string manufacturer_code;
  std::int64_t preference_order = 0;
  bool operator==(const ManufacturerPref&) const = default;
};
void to_json(nlohmann::ordered_json& j, const ManufacturerPref& pref);

struct VersionGroupSummary {
  std::int64_t version_group_id = 0;
  std::string artist;  // MIN(artist) of the group
  std::string title;   // MIN(title) of the group
  bool operator==(const VersionGroupSummary&) const = default;
};
void to_json(nlohmann::ordered_json& j, const VersionGroupSummary& group);

// Spellings of one artist that share a normalised artist key, most songs first.
struct ArtistCluster {
  std::vector<std::pair<std::string, std::int64_t>> variants;
};
struct ArtistVariantReport {
  std::int64_t total = 0;
  std::vector<ArtistCluster> clusters;  // at most kMaxArtistClusters
};
void to_json(nlohmann::ordered_json& j, const ArtistVariantReport& report);
inline constexpr std::size_t kMaxArtistClusters = 200;

// Another copy of a title, as the song-files registry needs it.
struct SongCopy {
  std::string filepath, artist, title;
  bool operator==(const SongCopy&) const = default;
};

std::expected<LibraryStats, CatalogError> get_library_stats(Connection& db);
// Songs with a blank artist or title, by file name (NOCASE).
std::expected<std::vector<CatalogSong>, CatalogError> get_unparsed_songs(Connection& db);
// Up to `limit` random stored paths that are relative (the relink probe's sample).
std::expected<std::vector<std::string>, CatalogError> sample_relative_filepaths(
    Connection& db, std::int64_t limit = 500);
// The id of the song matching trimmed artist and title (ASCII case ignored), default first.
std::expected<std::optional<std::int64_t>, CatalogError> find_song_id_by_title(
    Connection& db, std::string_view artist, std::string_view title);
// The best remaining copy of artist and title as stored (ASCII case ignored), default first.
std::expected<std::optional<SongCopy>, CatalogError> find_other_copy(Connection& db,
                                                                     std::string_view artist,
                                                                     std::string_view title);
std::expected<std::vector<ManufacturerPref>, CatalogError> list_manufacturer_prefs(Connection& db);
// Member counts of the given groups in first-seen order; ids <= 0 and repeats are skipped.
std::expected<std::vector<std::pair<std::int64_t, std::int64_t>>, CatalogError>
count_version_members(Connection& db, const std::vector<std::int64_t>& group_ids);
std::expected<std::vector<VersionGroupSummary>, CatalogError> list_version_groups(Connection& db);
std::expected<ArtistVariantReport, CatalogError> get_artist_variants(Connection& db);
// (artist, title) of every default version with both filled, by artist then title (NOCASE).
std::expected<std::vector<std::pair<std::string, std::string>>, CatalogError> list_songbook_rows(
    Connection& db);

}  // namespace orv::catalog
