// The history exports: a CSV file of every performance, and a database in OpenKJ's history
// layout. Both write whole files, so they run on the blocking pool.
#include "history/history_export.hpp"

#include <fmt/format.h>

#include <string>

#include "app/command_context.hpp"
#include "app/commands/history_parts.hpp"

namespace orv::app {

// Both exports work the same way: the destination and database path are read first, then the
// blocking call hands them to the export together with the own-files state and the stop flag. The
// closures capture by reference, so they must not outlive the handler.
void register_history_export_commands(CommandRegistry& registry) {
  registry.task("export_history_csv", kCatalogTaskFailed, {"dbState", "ownFiles"},
                [](CommandContext& c, DbStateCell& db, const OwnFilesState& own) -> Result {
                  const auto dest = c.arg<std::string>("destPath");
                  const auto db_path = db_path_of(db);
                  return c.blocking([&]() -> Result {
                    auto rows = history::export_history_csv(db_path, dest, own, c.stop_flag());
                    if (!rows) return std::unexpected(std::move(rows.error()));
                    // The answer is a finished sentence, not JSON fields: 120 rows give "Exported
                    // 120 performances to CSV".
                    return fmt::format("Exported {} performances to CSV", *rows);
                  });
                });

  registry.task("export_history_openkj", kCatalogTaskFailed, {"dbState", "ownFiles"},
                [](CommandContext& c, DbStateCell& db, const OwnFilesState& own) -> Result {
                  const auto dest = c.arg<std::string>("destPath");
                  const auto db_path = db_path_of(db);
                  return c.blocking([&]() -> Result {
                    auto written =
                        history::export_history_openkj(db_path, dest, own, c.stop_flag());
                    if (!written) return std::unexpected(std::move(written.error()));
                    // This export returns two counts, so 120 songs and 8 singers give "Exported
                    // 120 songs across 8 singers in OpenKJ format".
                    return fmt::format("Exported {} songs across {} singers in OpenKJ format",
                                       written->songs, written->singers);
                  });
                });
}

}  // namespace orv::app
