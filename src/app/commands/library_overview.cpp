// The library screen's overview: totals and brands, songs with a blank artist or title, songs
// whose file is gone, and the browseable catalog page by page for the catalog upload. Their
// database failures answer the database's own words.
#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "app/commands/library_frame.hpp"
#include "app/commands/library_parts.hpp"
#include "catalog/catalog_song.hpp"
#include "catalog/library_queries.hpp"
#include "catalog/song_queries.hpp"

namespace orv::app {

namespace {

using nlohmann::ordered_json;

constexpr std::int64_t kMaxSyncBatch = 5000;

// A song list as its JSON array, or the database's own text.
Result song_list(const std::expected<std::vector<catalog::CatalogSong>, catalog::CatalogError>& r) {
  if (!r) return std::unexpected(database_text(r.error()));
  return catalog::serialize_song_list(*r);
}

}  // namespace

void register_library_overview_commands(CommandRegistry& registry) {
  registry.task("get_library_stats_cmd", kCatalogTaskFailed, {"state"},
                [](CommandContext& c, DbStateCell& db) -> Result {
                  return with_connection(c, db_path_of(db),
                                         [](catalog::Connection& conn) -> Result {
                                           auto stats = catalog::get_library_stats(conn);
                                           if (!stats)
                                             return std::unexpected(database_text(stats.error()));
                                           return ordered_json(*stats);
                                         });
                });

  registry.task("get_unparsed_songs_cmd", kCatalogTaskFailed, {"state"},
                [](CommandContext& c, DbStateCell& db) -> Result {
                  return with_connection(c, db_path_of(db),
                                         [](catalog::Connection& conn) -> Result {
                                           return song_list(catalog::get_unparsed_songs(conn));
                                         });
                });

  registry.task("get_missing_files_cmd", kCatalogTaskFailed, {"state", "watcherState"},
                [](CommandContext& c, DbStateCell& db, LibraryWatcherStateCell& watcher) -> Result {
                  // Without a folder only songs stored with their whole path can be looked up.
                  const auto folder = library_folder(watcher, db);
                  return with_connection(
                      c, db_path_of(db), [&](catalog::Connection& conn) -> Result {
                        return song_list(catalog::find_missing_songs(conn, folder));
                      });
                });

  registry.task(
      "get_songs_batch_for_sync", kCatalogTaskFailed, {"state"},
      [](CommandContext& c, DbStateCell& db) -> Result {
        const auto limit = std::clamp<std::int64_t>(c.arg<std::int64_t>("limit"), 1, kMaxSyncBatch);
        const auto offset = std::max<std::int64_t>(c.arg<std::int64_t>("offset"), 0);
        return with_connection(c, db_path_of(db), [&](catalog::Connection& conn) -> Result {
          auto page = catalog::get_all_songs_paginated(conn, limit, offset);
          if (!page) return std::unexpected(database_text(page.error()));
          ordered_json out = ordered_json::array();
          for (const auto& song : *page) {
            ordered_json row = ordered_json::object();
            row["id"] = std::to_string(song.id);  // decimal text, not a number
            row["artist"] = song.artist;
            row["title"] = song.title;
            out.push_back(std::move(row));
          }
          return out;
        });
      });
}

}  // namespace orv::app
