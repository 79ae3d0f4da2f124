#pragma once
// Writing song rows: the upsert a scan runs for every new or changed file, single-file upserts
// that keep the version groups right, the three ways of deleting songs, and new brand codes
// appended to the preference list. A rescan never overwrites what the operator edited.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/connection.hpp"
#include "catalog/error.hpp"

namespace SQLite {
class Statement;
}

namespace orv::catalog {

// One media file as the scanner read it.
struct ScannedSong {
  std::string artist;
  std::string title;
  std::string manufacturer_code;
  std::string disk_number;
  std::string track_number;
  std::string filename;
  std::string filepath;  // library-relative, '/' separators
  std::string format;
  std::optional<std::string> cdg_path;
  std::int64_t file_size = 0;
};

// The shared song upsert, prepared once and run per song (the scan runs it inside its own
// transaction). New rows start ungrouped and default; an existing path keeps its id, play count,
// date and group, keeps the edited metadata of a row with is_manual_meta = 1, and loses a manual
// default when its group key changes.
class SongUpsert {
 public:
  static std::expected<SongUpsert, CatalogError> prepare(Connection& db);
  SongUpsert(SongUpsert&&) noexcept;
  SongUpsert& operator=(SongUpsert&&) noexcept;
  ~SongUpsert();

  std::expected<void, CatalogError> run(const ScannedSong& song, std::string_view search_norm,
                                        std::string_view group_key);

 private:
  explicit SongUpsert(std::unique_ptr<SQLite::Statement> st);
  std::unique_ptr<SQLite::Statement> st_;
};

// The search text every writer stores: normalize_search_text of "artist title filename".
std::string search_norm_for(std::string_view artist, std::string_view title,
                            std::string_view filename);

// Upserts one file and rebuilds its new and old version groups, in its own transaction.
std::expected<void, CatalogError> upsert_song(Connection& db, const ScannedSong& song);

// Deletes the song stored under `filepath` with its version rows; true when a song went. No
// transaction and no group repair (callers run repair_version_groups afterwards).
std::expected<bool, CatalogError> delete_song_by_path(Connection& db, std::string_view filepath);

// Deletes the songs whose path lies under `folder` ("Pop" and "Pop///" both mean "Pop/..."),
// with their version rows; the number of songs deleted. No transaction and no group repair.
std::expected<std::int64_t, CatalogError> delete_songs_under_path(Connection& db,
                                                                  std::string_view folder);

// Deletes the listed songs (their version rows first) and repairs the version groups, all in one
// transaction; the number of songs deleted. An empty list touches nothing.
std::expected<std::int64_t, CatalogError> delete_songs_by_id(Connection& db,
                                                             const std::vector<std::int64_t>& ids);

// Appends brand codes that songs carry but the preference list lacks, most used first, after
// the current last position; the number appended.
std::expected<std::int64_t, CatalogError> add_new_manufacturer_codes(Connection& db);

}  // namespace orv::catalog
