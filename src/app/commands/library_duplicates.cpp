// Near duplicates (one artist's titles a small edit apart: reported, dismissed for good, or
// merged under one artist and title) and exact duplicates (copies of one brand, disc and track,
// the keeper first).
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/commands/library_frame.hpp"
#include "app/commands/library_parts.hpp"
#include "catalog/duplicates.hpp"
#include "catalog/library_edits.hpp"
#include "core/text.hpp"

namespace orv::app {

// Each handler reads its arguments and any library folder first, then hands the catalog work to
// with_connection, which opens a fresh connection on the blocking pool and waits for the result.
void register_library_duplicate_commands(CommandRegistry& registry) {
  registry.task("get_near_duplicates_cmd", kCatalogTaskFailed, {"state"},
                [](CommandContext& c, DbStateCell& db) -> Result {
                  return with_connection(c, db_path_of(db),
                                         [](catalog::Connection& conn) -> Result {
                                           auto report = catalog::find_near_duplicates(conn);
                                           // A catalog failure comes back as a value with its own
                                           // text. The "Catalog task failed" text is kept for work
                                           // that throws or is dropped.
                                           if (!report)
                                             return std::unexpected(catalog_text(report.error()));
                                           return nlohmann::ordered_json(*report);
                                         });
                });

  registry.task(
      "dismiss_near_duplicate_cmd", kCatalogTaskFailed, {"state"},
      [](CommandContext& c, DbStateCell& db) -> Result {
        const auto artist = c.arg<std::string>("artist");
        const auto title_a = c.arg<std::string>("titleA");
        const auto title_b = c.arg<std::string>("titleB");
        // Capturing the strings by reference holds because with_connection returns only once the
        // work has ended.
        return with_connection(c, db_path_of(db), [&](catalog::Connection& conn) -> Result {
          if (auto r = catalog::dismiss_near_duplicate(conn, artist, title_a, title_b); !r)
            return std::unexpected(catalog_text(r.error()));
          return nullptr;
        });
      });

  // The two state names stand in the same order as the handler's cell parameters after the
  // context: database first, watcher second.
  registry.task(
      "merge_near_duplicate_cmd", kCatalogTaskFailed, {"state", "watcherState"},
      [](CommandContext& c, DbStateCell& db, LibraryWatcherStateCell& watcher) -> Result {
        const auto ids = c.arg<std::vector<std::int64_t>>("songIds");
        const auto artist = c.arg<std::string>("artist");
        const auto title = c.arg<std::string>("title");
        const auto rename_files = c.arg<bool>("renameFiles");
        // Trimming serves this test only, and the merge gets the text as typed. A title of three
        // spaces trims to nothing and is refused before the database is opened.
        if (trim_unicode(artist).empty() || trim_unicode(title).empty()) {
          return std::unexpected("Artist and title are both required");
        }
        // No folder is not an error here, unlike in the clean-up command: the empty optional goes
        // on to the merge. The lookup comes before the work, so no state lock is held while the
        // merge runs.
        const auto folder = library_folder(watcher, db);
        return with_connection(c, db_path_of(db), [&](catalog::Connection& conn) -> Result {
          auto summary =
              catalog::merge_near_duplicate(conn, ids, artist, title, rename_files, folder);
          if (!summary) return std::unexpected(catalog_text(summary.error()));
          return nlohmann::ordered_json(*summary);
        });
      });

  registry.task(
      "get_exact_duplicates_cmd", kCatalogTaskFailed, {"state"},
      [](CommandContext& c, DbStateCell& db) -> Result {
        return with_connection(c, db_path_of(db), [](catalog::Connection& conn) -> Result {
          auto clusters = catalog::find_exact_duplicates(conn);
          if (!clusters) return std::unexpected(catalog_text(clusters.error()));
          // The clusters are moved in, as nothing reads them after the summary is built.
          return nlohmann::ordered_json(catalog::summarize_exact_duplicates(std::move(*clusters)));
        });
      });

  registry.task("get_redundant_extra_paths_cmd", kCatalogTaskFailed, {"state"},
                [](CommandContext& c, DbStateCell& db) -> Result {
                  return with_connection(
                      c, db_path_of(db), [](catalog::Connection& conn) -> Result {
                        // The search runs again on a connection of its own, so after a catalog
                        // change these paths can differ from clusters that
                        // get_exact_duplicates_cmd answered earlier.
                        auto clusters = catalog::find_exact_duplicates(conn);
                        if (!clusters) return std::unexpected(catalog_text(clusters.error()));
                        return nlohmann::ordered_json(
                            catalog::collect_redundant_extra_paths(std::move(*clusters)));
                      });
                });
}

}  // namespace orv::app
