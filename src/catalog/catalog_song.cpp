/*
 * Turns rows of the song table into CatalogSong values and those into JSON for the song lists. A
 * query built from either column list is stepped by read_songs, map_song_row reads each row by
 * position, and serialize_song_list passes the results through to_json. The column lists, the
 * indexes in the row reader and the JSON keys share one order and must change together.
 */
#include "catalog/catalog_song.hpp"

#include <nlohmann/json.hpp>

#include "catalog/sql.hpp"

namespace orv::catalog {

const char* const kSongColumns =
    "id, artist, title, manufacturer_code, disk_number, track_number, filename, filepath, format, "
    "cdg_path, version_group_id, is_default_version, play_count, date_added";
const char* const kSongColumnsS =
    "s.id, s.artist, s.title, s.manufacturer_code, s.disk_number, s.track_number, s.filename, "
    "s.filepath, s.format, s.cdg_path, s.version_group_id, s.is_default_version, s.play_count, "
    "s.date_added";

CatalogSong map_song_row(SQLite::Statement& row) {
  CatalogSong s;
  s.id = sql::get_int(row, 0);
  s.artist = sql::get_text(row, 1);
  s.title = sql::get_text(row, 2);
  s.manufacturer_code = sql::get_text(row, 3);
  s.disk_number = sql::get_text(row, 4);
  s.track_number = sql::get_text(row, 5);
  s.filename = sql::get_text(row, 6);
  s.filepath = sql::get_text(row, 7);
  s.format = sql::get_text(row, 8);
  // The only column read as optional: a NULL becomes an absent path.
  s.cdg_path = sql::get_opt_text(row, 9);
  s.version_group_id = sql::get_int(row, 10);
  s.is_default_version = sql::get_int(row, 11) != 0;
  s.play_count = sql::get_int(row, 12);
  s.date_added = sql::get_text(row, 13);
  return s;
}

// Starts with the row after the current one, so a row the caller has already stepped to is left
// out.
std::vector<CatalogSong> read_songs(SQLite::Statement& st) {
  std::vector<CatalogSong> out;
  while (st.executeStep()) out.push_back(map_song_row(st));
  return out;
}

void to_json(nlohmann::ordered_json& j, const CatalogSong& s) {
  j = nlohmann::ordered_json::object();
  j["id"] = s.id;
  j["artist"] = s.artist;
  j["title"] = s.title;
  j["manufacturer_code"] = s.manufacturer_code;
  j["disk_number"] = s.disk_number;
  j["track_number"] = s.track_number;
  j["filename"] = s.filename;
  j["filepath"] = s.filepath;
  j["format"] = s.format;
  // An absent path is written as an explicit null, so the key is present for each song.
  j["cdg_path"] = s.cdg_path ? nlohmann::ordered_json(*s.cdg_path) : nlohmann::ordered_json();
  j["version_group_id"] = s.version_group_id;
  j["is_default_version"] = s.is_default_version;
  j["play_count"] = s.play_count;
  j["date_added"] = s.date_added;
}

nlohmann::ordered_json serialize_song_list(const std::vector<CatalogSong>& songs) {
  auto arr = nlohmann::ordered_json::array();
  for (const auto& s : songs) arr.push_back(s);
  return arr;
}

}  // namespace orv::catalog
