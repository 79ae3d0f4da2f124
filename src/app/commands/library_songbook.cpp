// The songbook export: the catalog's default versions by artist and title as a CSV file, written
// only where the one destination check allows (core/write_destination.hpp).
#include <nlohmann/json.hpp>
#include <string>

#include "app/commands/library_frame.hpp"
#include "app/commands/library_parts.hpp"
#include "catalog/songbook.hpp"

namespace orv::app {

void register_library_songbook_commands(CommandRegistry& registry) {
  registry.task("export_songbook_cmd", kCatalogTaskFailed, {"state", "ownFiles"},
                [](CommandContext& c, DbStateCell& db, const OwnFilesState& own) -> Result {
                  const auto path = c.arg<std::string>("path");
                  return with_connection(c, db_path_of(db),
                                         [&](catalog::Connection& conn) -> Result {
                                           // The export only reads the catalog before its file
                                           // replaces the old one whole: the stop may interrupt it
                                           // anywhere before that.
                                           catalog::interrupt_on_stop(conn, c.stop_flag());
                                           auto written = catalog::export_songbook(conn, path, own);
                                           if (!written && stop_requested(c.stop_flag()))
                                             return std::unexpected(std::string(kStoppedText));
                                           if (!written)
                                             return std::unexpected(std::move(written.error()));
                                           return static_cast<std::uint64_t>(*written);
                                         });
                });
}

}  // namespace orv::app
