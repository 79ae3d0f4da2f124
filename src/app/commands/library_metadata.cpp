// Correcting one song's artist, title and brand code by hand, and a suggestion worked out from
// its file name to prefill the editor.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "app/commands/library_frame.hpp"
#include "app/commands/library_parts.hpp"
#include "catalog/library_edits.hpp"
#include "core/text.hpp"
#include "library/suggestion.hpp"

namespace orv::app {

void register_library_metadata_commands(CommandRegistry& registry) {
  registry.task(
      "update_song_metadata_cmd", kCatalogTaskFailed, {"state"},
      [](CommandContext& c, DbStateCell& db) -> Result {
        const auto song_id = c.arg<std::int64_t>("songId");
        const auto artist = c.arg<std::string>("artist");
        const auto title = c.arg<std::string>("title");
        const auto code = c.arg<std::string>("manufacturerCode");
        if (trim_unicode(artist).empty() || trim_unicode(title).empty()) {
          return std::unexpected("Artist and title are both required");
        }
        // The edit marks the row as set by hand, so later scans keep it; its old and new version
        // groups are rebuilt in the same transaction.
        return with_connection(c, db_path_of(db), [&](catalog::Connection& conn) -> Result {
          if (auto r = catalog::update_song_metadata(conn, song_id, artist, title, code); !r)
            return std::unexpected(catalog_text(r.error()));
          return nullptr;
        });
      });

  registry.task("suggest_song_metadata_cmd", kCatalogTaskFailed, {"state"},
                [](CommandContext& c, DbStateCell& db) -> Result {
                  const auto song_id = c.arg<std::int64_t>("songId");
                  return with_connection(
                      c, db_path_of(db), [&](catalog::Connection& conn) -> Result {
                        auto suggestion = library::suggest_artist_title(conn, song_id);
                        if (!suggestion) return std::unexpected(catalog_text(suggestion.error()));
                        return nlohmann::ordered_json(*suggestion);
                      });
                });
}

}  // namespace orv::app
