#pragma once
// Saved playlists: named copies of a deck's playlist in `saved_playlists` and
// `saved_playlist_tracks` (deleting a playlist deletes its tracks by the table's cascade).
#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/connection.hpp"
#include "catalog/dj_stores.hpp"
#include "catalog/error.hpp"

namespace orv::catalog {

struct SavedPlaylistRow {
  std::int64_t id = 0;
  std::string name;

  bool operator==(const SavedPlaylistRow&) const = default;
};
// {"id": ..., "name": ...}
void to_json(nlohmann::ordered_json& j, const SavedPlaylistRow& row);

// By name in the database's byte order.
std::expected<std::vector<SavedPlaylistRow>, CatalogError> list_saved_playlists(Connection& db);
// Stores `tracks` under `name` (compared byte for byte): a new playlist, or the one of that name
// with its tracks replaced, its id and creation time kept. One transaction; the id of the row.
std::expected<std::int64_t, CatalogError> save_playlist_as(Connection& db, std::string_view name,
                                                           const std::vector<DeckTrack>& tracks);
// The playlist's tracks in order; none for an id without tracks or without a playlist.
std::expected<std::vector<DeckTrack>, CatalogError> load_saved_playlist_tracks(
    Connection& db, std::int64_t playlist_id);
// Deletes the playlist and its tracks; an unknown id is no error.
std::expected<void, CatalogError> delete_saved_playlist(Connection& db, std::int64_t playlist_id);

}  // namespace orv::catalog
