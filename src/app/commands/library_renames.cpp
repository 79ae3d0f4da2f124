// Renaming a song's file (with its CD+G companion) to the standard name built from its catalog
// metadata, or to a name the operator typed, with the catalog row and queued copies following.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "app/commands/library_frame.hpp"
#include "app/commands/library_parts.hpp"
#include "catalog/rename.hpp"
#include "catalog/song_queries.hpp"
#include "core/song_key.hpp"
#include "library/song_name.hpp"

namespace orv::app {

namespace {

constexpr std::string_view kSongNotFound = "Song not found";

}  // namespace

void register_library_rename_commands(CommandRegistry& registry) {
  registry.task("rename_song_file_cmd", kCatalogTaskFailed, {"state", "watcherState"},
                [](CommandContext& c, DbStateCell& db, LibraryWatcherStateCell& watcher) -> Result {
                  const auto song_id = c.arg<std::int64_t>("songId");
                  const auto folder = library_folder(watcher, db);
                  return with_connection(
                      c, db_path_of(db), [&](catalog::Connection& conn) -> Result {
                        auto name = catalog::rename_song_file(conn, song_id, folder);
                        if (!name) return std::unexpected(catalog_text(name.error()));
                        return *name;
                      });
                });

  registry.task(
      "rename_song_file_to_cmd", kCatalogTaskFailed, {"state", "watcherState", "songFiles"},
      [](CommandContext& c, DbStateCell& db, LibraryWatcherStateCell& watcher,
         SongFilesState& files) -> Result {
        const auto song_id = c.arg<std::int64_t>("songId");
        const auto new_name = c.arg<std::string>("newName");
        const auto folder = library_folder(watcher, db);

        // Three steps, each on a fresh connection: the song as it was, the rename, the song as it
        // is.
        catalog::CatalogSong before;
        auto loaded = with_connection(c, db_path_of(db), [&](catalog::Connection& conn) -> Result {
          auto song = catalog::get_song(conn, song_id);
          if (!song) return std::unexpected(catalog_text(song.error()));
          if (!*song) return std::unexpected(std::string(kSongNotFound));
          before = std::move(**song);
          return nullptr;
        });
        if (!loaded) return loaded;
        std::string renamed;
        auto moved = with_connection(c, db_path_of(db), [&](catalog::Connection& conn) -> Result {
          auto name = catalog::rename_song_file_to(conn, song_id, new_name, folder,
                                                   library::song_name_parser());
          if (!name) return std::unexpected(catalog_text(name.error()));
          renamed = std::move(*name);
          return nullptr;
        });
        if (!moved) return moved;
        std::optional<catalog::CatalogSong> after;
        auto reread = with_connection(c, db_path_of(db), [&](catalog::Connection& conn) -> Result {
          auto song = catalog::get_song(conn, song_id);
          if (!song) return std::unexpected(catalog_text(song.error()));
          after = std::move(*song);
          return nullptr;
        });
        if (!reread) return reread;

        // A queued copy of this very file follows it; one queued with another version's file keeps
        // its own.
        if (after) {
          const std::string key = song_key(before.artist, before.title);
          const std::string former = song_location(folder, before.filepath);
          std::vector<SongFileUpdate> updates;
          {
            auto map = files.lock();
            if (auto it = map->find(key); it != map->end() && it->second.filepath == former) {
              updates.push_back({key, show::SongFileInfo{song_location(folder, after->filepath),
                                                         before.title, before.artist}});
              apply_song_file_updates(*map, updates);
            }
          }
          mirror_song_file_updates(updates);
        }
        return renamed;
      });
}

}  // namespace orv::app
