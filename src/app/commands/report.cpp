/*
 * Exports the show report as HTML or CSV. Both commands share one handler made by a factory and
 * differ only in the report kind it captures; the handler reads the destination and scope, then
 * writes the file on the blocking pool.
 */
#include "app/commands/report.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>

#include "app/command_context.hpp"
#include "app/commands/library_frame.hpp"
#include "history/report.hpp"

namespace orv::app {

namespace {

auto report_command(history::ReportKind kind) {
  return [kind](CommandContext& c, DbStateCell& db, const OwnFilesState& own) -> Result {
    const auto dest = c.arg<std::string>("destPath");
    // Each part of the scope may be missing and is then passed on as empty.
    history::ReportScope scope{c.opt<std::string>("date"), c.opt<std::string>("gigId"),
                               c.opt<std::string>("gigLabel")};
    const auto db_path = db_path_of(db);
    return c.blocking([&]() -> Result {
      // Gets the command's stop flag along with the copied database path, so the save can notice a
      // request to stop.
      if (auto saved = history::save_show_report(db_path, dest, scope, kind, own, c.stop_flag());
          !saved)
        return std::unexpected(std::move(saved.error()));
      return fmt::format("Report saved to {}", dest);
    });
  };
}

}  // namespace

void register_report_commands(CommandRegistry& registry) {
  registry.task("export_show_report_html", kCatalogTaskFailed, {"dbState", "ownFiles"},
                report_command(history::ReportKind::Html));
  registry.task("export_show_report_csv", kCatalogTaskFailed, {"dbState", "ownFiles"},
                report_command(history::ReportKind::Csv));
}

}  // namespace orv::app
