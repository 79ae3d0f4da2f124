// Catalog search and counts: one page of songs for a search text (or of the whole browseable
// catalog for a blank one), and the number of rows.
#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "app/commands/library_frame.hpp"
#include "app/commands/library_parts.hpp"
#include "catalog/song_queries.hpp"

namespace orv::app {

namespace {

constexpr std::int64_t kMaxPage = 1'000'000;
constexpr std::int64_t kMaxPageSize = 100;

}  // namespace

void register_library_search_commands(CommandRegistry& registry) {
  registry.task("search_songs_cmd", kCatalogTaskFailed, [](CommandContext& c) -> Result {
    auto& db = c.state<DbStateCell>("state");
    const auto query = c.arg<std::string>("query");
    const auto page = std::clamp<std::int64_t>(c.arg<std::int64_t>("page"), 1, kMaxPage);
    const auto page_size =
        std::clamp<std::int64_t>(c.arg<std::int64_t>("pageSize"), 1, kMaxPageSize);
    // The text reaches the full-text index only as the quoted match expression the catalog
    // builds from it, bound as a parameter.
    return with_connection(c, db_path_of(db), [&](catalog::Connection& conn) -> Result {
      auto found = catalog::search_songs(conn, query, page, page_size);
      if (!found) return std::unexpected(catalog_text(found.error()));
      return nlohmann::ordered_json(*found);
    });
  });

  registry.task("get_song_count_cmd", kCatalogTaskFailed, [](CommandContext& c) -> Result {
    auto& db = c.state<DbStateCell>("state");
    return with_connection(c, db_path_of(db), [](catalog::Connection& conn) -> Result {
      auto count = catalog::count_songs(conn);
      if (!count) return std::unexpected(catalog_text(count.error()));
      return *count;
    });
  });
}

}  // namespace orv::app
