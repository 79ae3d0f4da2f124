/*
 * Keeps named playlists in two SQLite tables, a parent row for the name and a child row for each
 * track, and reads them back. Saving returns the id that loading and deleting take, and listing
 * pairs the same ids with their names. A track's position in the saved vector becomes its
 * sort_order, by which loading restores the sequence.
 */
#include "catalog/saved_playlists.hpp"

#include <SQLiteCpp/Statement.h>

#include <nlohmann/json.hpp>

#include "catalog/sql.hpp"

namespace orv::catalog {

void to_json(nlohmann::ordered_json& j, const SavedPlaylistRow& row) {
  j = nlohmann::ordered_json::object();
  j["id"] = row.id;
  j["name"] = row.name;
}

std::expected<std::vector<SavedPlaylistRow>, CatalogError> list_saved_playlists(Connection& db) {
  return sql::catching([&] {
    SQLite::Statement st(db, "SELECT id, name FROM saved_playlists ORDER BY name ASC");
    std::vector<SavedPlaylistRow> out;
    while (st.executeStep()) out.push_back({sql::get_int(st, 0), sql::get_text(st, 1)});
    return out;
  });
}

std::expected<std::int64_t, CatalogError> save_playlist_as(Connection& db, std::string_view name,
                                                           const std::vector<DeckTrack>& tracks) {
  return sql::catching([&] {
    return sql::transaction(db, [&] {
      // Zero means that the lookup found no playlist of that name. The inner block ends the lookup
      // statement before the writes begin.
      std::int64_t id = 0;
      {
        SQLite::Statement find(db, "SELECT id FROM saved_playlists WHERE name = ?1");
        sql::bind(find, 1, name);
        if (find.executeStep()) {
          id = sql::get_int(find, 0);
        }
      }
      if (id != 0) {
        // The old tracks go first, so that saving a shorter or empty list leaves none of them
        // behind.
        sql::execute(db, "DELETE FROM saved_playlist_tracks WHERE playlist_id = ?1", id);
      } else {
        sql::execute(db, "INSERT INTO saved_playlists (name) VALUES (?1)", name);
        // Read before the track inserts, which would change the last row id.
        id = db.getLastInsertRowid();
      }
      SQLite::Statement ins(db,
                            "INSERT INTO saved_playlist_tracks (playlist_id, filepath, artist, "
                            "title, format, sort_order)\nVALUES (?, ?, ?, ?, ?, ?)");
      std::int64_t order = 0;
      for (const auto& t : tracks) {
        sql::bind_all(ins, id, t.filepath, t.artist, t.title, t.format, order++);
        ins.exec();
        // SQLite refuses new bindings on a statement that has been stepped and not reset.
        ins.reset();
      }
      return id;
    });
  });
}

std::expected<std::vector<DeckTrack>, CatalogError> load_saved_playlist_tracks(
    Connection& db, std::int64_t playlist_id) {
  return sql::catching([&] {
    SQLite::Statement st(db,
                         "SELECT filepath, artist, title, format\nFROM saved_playlist_tracks\n"
                         "WHERE playlist_id = ?1\nORDER BY sort_order ASC");
    sql::bind(st, 1, playlist_id);
    std::vector<DeckTrack> out;
    while (st.executeStep())
      out.push_back(
          {sql::get_text(st, 0), sql::get_text(st, 1), sql::get_text(st, 2), sql::get_text(st, 3)});
    return out;
  });
}

std::expected<void, CatalogError> delete_saved_playlist(Connection& db, std::int64_t playlist_id) {
  return sql::catching(
      [&] { sql::execute(db, "DELETE FROM saved_playlists WHERE id = ?1", playlist_id); });
}

}  // namespace orv::catalog
