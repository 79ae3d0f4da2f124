#pragma once
// One song as every song list returns it, its row reader and its JSON form (field names are the
// column names, in column order).
#include <SQLiteCpp/Statement.h>

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace orv::catalog {

struct CatalogSong {
  std::int64_t id = 0;
  std::string artist;
  std::string title;
  std::string manufacturer_code;
  std::string disk_number;
  std::string track_number;
  std::string filename;
  std::string filepath;  // library-relative with '/' separators, or the whole path
  std::string format;
  std::optional<std::string> cdg_path;
  std::int64_t version_group_id = 0;
  bool is_default_version = false;
  std::int64_t play_count = 0;
  std::string date_added;

  bool operator==(const CatalogSong&) const = default;
};

// The fourteen columns every song query selects, in field order; the second form is prefixed
// with the alias "s." for joins.
extern const char* const kSongColumns;
extern const char* const kSongColumnsS;

// Reads the current row (kSongColumns) strictly by storage class; a mismatch throws, and the
// operation that called it fails as a whole with a database error.
CatalogSong map_song_row(SQLite::Statement& row);
// Steps through every remaining row of a prepared song query.
std::vector<CatalogSong> read_songs(SQLite::Statement& st);

void to_json(nlohmann::ordered_json& j, const CatalogSong& song);
nlohmann::ordered_json serialize_song_list(const std::vector<CatalogSong>& songs);

}  // namespace orv::catalog
