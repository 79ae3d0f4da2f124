// The loose-file clean-up: loose MP3 and CD+G pairs packed into zip songs with their originals
// set aside, MP3s without graphics set aside, or, in a dry run, what a run would do.
#include <nlohmann/json.hpp>
#include <string>

#include "app/commands/library_frame.hpp"
#include "app/commands/library_parts.hpp"
#include "library/loose_cleanup.hpp"

namespace orv::app {

void register_library_cleanup_commands(CommandRegistry& registry) {
  registry.task("cleanup_loose_files_cmd", kCleanupTaskFailed, {"state", "watcherState"},
                [](CommandContext& c, DbStateCell& db, LibraryWatcherStateCell& watcher) -> Result {
                  const auto dry_run = c.arg<bool>("dryRun");
                  const auto folder = library_folder(watcher, db);
                  if (!folder) return std::unexpected(std::string(kNoLibraryFolder));
                  return c.blocking([&]() -> Result {
                    auto report = library::cleanup_loose_files(*folder, dry_run);
                    if (!report) return std::unexpected(std::move(report.error()));
                    return library::cleanup_report_json(*report, *folder);
                  });
                });
}

}  // namespace orv::app
