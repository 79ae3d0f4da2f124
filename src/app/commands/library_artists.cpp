// Spellings of one artist found together, and moving every song of one spelling to another,
// with the files renamed to match when asked.
#include <nlohmann/json.hpp>
#include <string>

#include "app/commands/library_frame.hpp"
#include "app/commands/library_parts.hpp"
#include "catalog/library_edits.hpp"
#include "catalog/library_queries.hpp"
#include "core/text.hpp"

namespace orv::app {

void register_library_artist_commands(CommandRegistry& registry) {
  // The report covers the whole catalog and takes no arguments. A catalog error is turned into
  // text by `catalog_text` before it is answered.
  registry.task("get_artist_variants_cmd", kCatalogTaskFailed, {"state"},
                [](CommandContext& c, DbStateCell& db) -> Result {
                  return with_connection(c, db_path_of(db),
                                         [](catalog::Connection& conn) -> Result {
                                           auto report = catalog::get_artist_variants(conn);
                                           if (!report)
                                             return std::unexpected(catalog_text(report.error()));
                                           return nlohmann::ordered_json(*report);
                                         });
                });

  registry.task("rename_artist_cmd", kCatalogTaskFailed, {"state", "watcherState"},
                [](CommandContext& c, DbStateCell& db, LibraryWatcherStateCell& watcher) -> Result {
                  const auto from = c.arg<std::string>("fromArtist");
                  const auto to = c.arg<std::string>("toArtist");
                  const auto rename_files = c.arg<bool>("renameFiles");
                  // A target of nothing but spaces is refused before the folder is looked up or a
                  // connection opened, so no song can be moved to a blank artist. The trimmed text
                  // is used only for this check; `rename_artist` gets the name as given.
                  if (trim_unicode(to).empty())
                    return std::unexpected("Canonical artist name is required");
                  // Resolved before the work starts, from the watcher and the database state, and
                  // passed on even when `renameFiles` is false. The closure then borrows the
                  // folder, both names and the flag by reference, so `with_connection` must be
                  // done with it before this handler returns.
                  const auto folder = library_folder(watcher, db);
                  return with_connection(
                      c, db_path_of(db), [&](catalog::Connection& conn) -> Result {
                        auto summary = catalog::rename_artist(conn, from, to, rename_files, folder);
                        if (!summary) return std::unexpected(catalog_text(summary.error()));
                        // The summary is answered whether or not files were renamed; a failure
                        // gives only the error text.
                        return nlohmann::ordered_json(*summary);
                      });
                });
}

}  // namespace orv::app
