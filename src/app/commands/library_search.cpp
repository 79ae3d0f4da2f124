// Catalog search and counts: one page of songs for a search text (or of the whole browseable
// catalog for a blank one), and the number of rows.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "app/commands/library_frame.hpp"
#include "app/commands/library_parts.hpp"
#include "catalog/search_connection.hpp"
#include "catalog/song_queries.hpp"

namespace orv::app {

namespace {

constexpr std::int64_t kMaxPage = 1'000'000;
constexpr std::int64_t kMaxPageSize = 100;

}  // namespace

void register_library_search_commands(CommandRegistry& registry) {
  // Searches run on connections kept between them, so the catalog's order is read once, not on
  // every pause in typing; each connection serves one search at a time. They are the
  // application's, which the singers' search shares; a registry without them keeps its own.
  auto own = std::make_shared<catalog::SearchConnections>();
  registry.task(
      "search_songs_cmd", kCatalogTaskFailed, {"state", "searches"},
      [own](CommandContext& c, DbStateCell& db, catalog::SearchConnections* searches) -> Result {
        catalog::SearchConnections* kept = searches != nullptr ? searches : own.get();
        const auto query = c.arg<std::string>("query");
        const auto page = std::clamp<std::int64_t>(c.arg<std::int64_t>("page"), 1, kMaxPage);
        const auto page_size =
            std::clamp<std::int64_t>(c.arg<std::int64_t>("pageSize"), 1, kMaxPageSize);
        const std::filesystem::path db_path = db_path_of(db);
        // The text reaches the full-text index only as the quoted match expression the
        // catalog builds from it, bound as a parameter.
        return c.blocking([&]() -> Result {
          auto search = kept->take(db_path);
          if (!search) return std::unexpected(std::move(search.error().message));
          auto found = catalog::search_songs(*search, query, page, page_size);
          if (!found) return std::unexpected(catalog_text(found.error()));
          kept->give_back(std::move(*search));
          return nlohmann::ordered_json(*found);
        });
      });

  registry.task("get_song_count_cmd", kCatalogTaskFailed, {"state"},
                [](CommandContext& c, DbStateCell& db) -> Result {
                  return with_connection(c, db_path_of(db),
                                         [](catalog::Connection& conn) -> Result {
                                           auto count = catalog::count_songs(conn);
                                           if (!count)
                                             return std::unexpected(catalog_text(count.error()));
                                           return *count;
                                         });
                });
}

}  // namespace orv::app
