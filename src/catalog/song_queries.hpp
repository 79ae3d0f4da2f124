#pragma once
// The read side of the song catalog: single songs, counts, browsing, full-text search, version
// lists and songs whose files are gone.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "catalog/catalog_song.hpp"
#include "catalog/connection.hpp"
#include "catalog/error.hpp"

namespace orv::catalog {

class SearchConnection;  // catalog/search_connection.hpp

struct SongSearchPage {
  std::vector<CatalogSong> songs;
  std::int64_t total_count = 0;
  std::int64_t page = 1;
  std::int64_t page_size = 1;
  bool has_more = false;
};
void to_json(nlohmann::ordered_json& j, const SongSearchPage& page);

inline constexpr std::int64_t kMaxSearchPageSize = 200;

std::expected<std::optional<CatalogSong>, CatalogError> get_song(Connection& db, std::int64_t id);
// Exact, case-sensitive match on the stored (library-relative) form.
std::expected<std::optional<CatalogSong>, CatalogError> get_song_by_filepath(
    Connection& db, std::string_view filepath);
// Every row, browseable or not.
std::expected<std::int64_t, CatalogError> count_songs(Connection& db);
// Browseable songs (in no group, or their group's default) by artist, then title, NOCASE.
// Limit and offset go to SQLite unchanged (a negative limit means none).
std::expected<std::vector<CatalogSong>, CatalogError> get_all_songs_paginated(Connection& db,
                                                                              std::int64_t limit,
                                                                              std::int64_t offset);
// One page of browseable songs matching `query` (all of them for a blank query); page size is
// clamped to 1..200 and the page to at least 1.
std::expected<SongSearchPage, CatalogError> search_songs(Connection& db, std::string_view query,
                                                         std::int64_t page, std::int64_t page_size);
// The same page through a search connection, from the catalog order it keeps: the same songs,
// order and count.
std::expected<SongSearchPage, CatalogError> search_songs(SearchConnection& search,
                                                         std::string_view query, std::int64_t page,
                                                         std::int64_t page_size);
// The group's songs, default first, then by id. Group 0 lists every ungrouped song.
std::expected<std::vector<CatalogSong>, CatalogError> get_song_versions(Connection& db,
                                                                        std::int64_t group_id);
// Songs whose file's metadata cannot be read, in filepath order. Relative paths are tested under
// `library_root`; without one they are skipped.
std::expected<std::vector<CatalogSong>, CatalogError> find_missing_songs(
    Connection& db, const std::optional<std::filesystem::path>& library_root);

}  // namespace orv::catalog
