// The brand priority list (which brand's version becomes a group's default) and the overview
// of the version groups.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "app/commands/library_frame.hpp"
#include "app/commands/library_parts.hpp"
#include "catalog/init.hpp"
#include "catalog/library_edits.hpp"
#include "catalog/library_queries.hpp"
#include "catalog/song_writes.hpp"
#include "core/log.hpp"

namespace orv::app {

namespace {

using nlohmann::ordered_json;

}  // namespace

// The priority list is read at once on the shared connection, under the state's lock. The other
// three commands are tasks that work through `with_connection` on the database path, so they don't
// hold that lock while they run.
void register_library_brand_commands(CommandRegistry& registry) {
  registry.immediate(
      "get_manufacturer_prefs_cmd", {"state"}, [](CommandContext&, DbStateCell& db) -> Result {
        // Declared outside the block so that the list outlives the lock: the guard is released at
        // the closing brace, and the JSON is built without holding up other users of the shared
        // connection.
        std::vector<catalog::ManufacturerPref> prefs;
        {
          // The shared connection, with nobody else on it between the top-up and the read.
          auto state = db.lock();
          auto conn = catalog::open_host_db(*state);
          if (!conn) return std::unexpected(std::move(conn.error()));
          // Adds codes the list doesn't have yet before it is read. A failure here is only logged,
          // and the command still answers with the list as stored; a failure of the read itself
          // does end the command.
          if (auto added = catalog::add_new_manufacturer_codes(**conn); !added) {
            log_line("catalog", "Manufacturer pref sync failed: " + catalog_text(added.error()));
          }
          auto listed = catalog::list_manufacturer_prefs(**conn);
          if (!listed) return std::unexpected(database_text(listed.error()));
          prefs = std::move(*listed);
        }
        return ordered_json(prefs);
      });

  registry.task(
      "set_manufacturer_prefs_cmd", kPrefsTaskFailed, {"state"},
      [](CommandContext& c, DbStateCell& db) -> Result {
        const auto prefs = c.arg<std::vector<std::pair<std::string, std::int64_t>>>("prefs");
        return with_connection(c, db_path_of(db), [&](catalog::Connection& conn) -> Result {
          // The catalog is initialised on this connection before the list is written. If that
          // fails, the command stops with the stored priorities unchanged.
          if (auto r = catalog::init_catalog_db(conn); !r)
            return std::unexpected(catalog_text(r.error()));
          // All or nothing: the list and every group's new default share one transaction.
          if (auto r = catalog::set_manufacturer_prefs(conn, prefs); !r)
            return std::unexpected(database_text(r.error()));
          // Null means success with nothing to report; the new list is not sent back.
          return nullptr;
        });
      });

  registry.task("get_version_counts_cmd", kCatalogTaskFailed, {"state"},
                [](CommandContext& c, DbStateCell& db) -> Result {
                  const auto ids = c.arg<std::vector<std::int64_t>>("versionGroupIds");
                  return with_connection(c, db_path_of(db),
                                         [&](catalog::Connection& conn) -> Result {
                                           auto counts = catalog::count_version_members(conn, ids);
                                           if (!counts)
                                             return std::unexpected(database_text(counts.error()));
                                           // Starts as an object so that no counts give {} and not
                                           // null. JSON keys must be text, so the group number is
                                           // converted: group 12 with 3 members becomes "12": 3.
                                           // Only groups present in the returned counts get a key,
                                           // so a reader should allow for a requested id that is
                                           // absent.
                                           ordered_json out = ordered_json::object();
                                           for (const auto& [group, count] : *counts)
                                             out[std::to_string(group)] = count;
                                           return out;
                                         });
                });

  // Despite its name, this lists the version groups through `list_version_groups`.
  registry.task("get_duplicate_groups_cmd", kCatalogTaskFailed, {"state"},
                [](CommandContext& c, DbStateCell& db) -> Result {
                  return with_connection(c, db_path_of(db),
                                         [](catalog::Connection& conn) -> Result {
                                           auto groups = catalog::list_version_groups(conn);
                                           if (!groups)
                                             return std::unexpected(database_text(groups.error()));
                                           return ordered_json(*groups);
                                         });
                });
}

}  // namespace orv::app
