#pragma once
// Catalog writes behind the library maintenance commands: the brand order, metadata edits,
// artist renames, near-duplicate merges and emptying the song catalog.
#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalog/connection.hpp"
#include "catalog/error.hpp"
#include "catalog/rename.hpp"

namespace orv::catalog {

struct RetitleSummary {
  std::int64_t retitled = 0;
  std::int64_t renamed = 0;
  std::vector<std::string> rename_errors;  // display texts, in the order tried
};
void to_json(nlohmann::ordered_json& j, const RetitleSummary& summary);

struct ClearLibrarySummary {
  std::int64_t songs_removed = 0;
  std::int64_t versions_removed = 0;
};
void to_json(nlohmann::ordered_json& j, const ClearLibrarySummary& summary);

// Replaces the brand list with (code, order) pairs as given and re-chooses every group's
// default under it, all in one transaction.
std::expected<void, CatalogError> set_manufacturer_prefs(
    Connection& db, const std::vector<std::pair<std::string, std::int64_t>>& prefs);

// The operator's edit of artist, title and brand code (trimmed here): marks the row manual,
// refreshes its keys and rebuilds its old and new groups, in one transaction.
std::expected<void, CatalogError> update_song_metadata(Connection& db, std::int64_t song_id,
                                                       std::string_view artist,
                                                       std::string_view title,
                                                       std::string_view manufacturer_code);

// Moves every song of the exact spelling `from_artist` to the trimmed `to_artist` and repairs
// the groups (one transaction); then, when asked, gives each file its standard name.
std::expected<RetitleSummary, CatalogError> rename_artist(Connection& db,
                                                          std::string_view from_artist,
                                                          std::string_view to_artist,
                                                          bool rename_files,
                                                          const LibraryRoot& root);

// Gives the listed songs one trimmed artist and title and repairs the groups (one transaction;
// an unknown id fails it all); then, when asked, renames their files.
std::expected<RetitleSummary, CatalogError> merge_near_duplicate(
    Connection& db, const std::vector<std::int64_t>& song_ids, std::string_view artist,
    std::string_view title, bool rename_files, const LibraryRoot& root);

// Empties songs, versions and the full-text index, restarts both id counters and compacts the
// file. Every other table keeps its rows.
std::expected<ClearLibrarySummary, CatalogError> clear_song_library(Connection& db);

}  // namespace orv::catalog
