// Taking songs out of the catalog, one by one or all at once. Files on disk, the song-files
// registry and the show are never touched.
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "app/commands/library_frame.hpp"
#include "app/commands/library_parts.hpp"
#include "catalog/library_edits.hpp"
#include "catalog/song_writes.hpp"

namespace orv::app {

void register_library_removal_commands(CommandRegistry& registry) {
  registry.task("remove_songs_from_catalog_cmd", kCatalogTaskFailed, {"state"},
                [](CommandContext& c, DbStateCell& db) -> Result {
                  const auto ids = c.arg<std::vector<std::int64_t>>("songIds");
                  return with_connection(c, db_path_of(db),
                                         [&](catalog::Connection& conn) -> Result {
                                           auto removed = catalog::delete_songs_by_id(conn, ids);
                                           if (!removed)
                                             return std::unexpected(catalog_text(removed.error()));
                                           return static_cast<std::uint64_t>(*removed);
                                         });
                });

  registry.task(
      "clear_song_library_cmd", kCatalogTaskFailed, {"state", "watcherState"},
      [](CommandContext& c, DbStateCell& db, LibraryWatcherStateCell& watcher) -> Result {
        // The watcher stops before the clear, whatever the clear then does; the folder stays
        // recorded, so the commands that need it still find it.
        std::unique_ptr<library::FolderWatcher> stopped = std::move(watcher.lock()->watcher);
        stopped.reset();
        return with_connection(c, db_path_of(db), [](catalog::Connection& conn) -> Result {
          auto summary = catalog::clear_song_library(conn);
          if (!summary) return std::unexpected(catalog_text(summary.error()));
          return nlohmann::ordered_json(*summary);
        });
      });
}

}  // namespace orv::app
