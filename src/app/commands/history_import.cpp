// Importing other hosts' history (one file of any kind, or a folder of per-singer files) and
// turning artist and title pairs into catalog files. The imports read and write whole files and
// many rows, so they run on the blocking pool.
#include "history/history_import.hpp"

#include <fmt/format.h>

#include <string>
#include <utility>
#include <vector>

#include "app/command_context.hpp"
#include "app/commands/history_parts.hpp"
#include "history/singer_lookups.hpp"

namespace orv::app {

namespace {

using Import = std::expected<history::ImportSummary, std::string> (*)(const std::filesystem::path&,
                                                                      const std::filesystem::path&,
                                                                      const StopFlag*);

auto import_command(const char* key, Import run) {
  return [key, run](CommandContext& c, DbStateCell& db) -> Result {
    const auto path = c.arg<std::string>(key);
    const auto db_path = db_path_of(db);
    return c.blocking([&]() -> Result {
      auto summary = run(db_path, path, c.stop_flag());
      if (!summary) return std::unexpected(std::move(summary.error()));
      return history::to_json(*summary);
    });
  };
}

}  // namespace

void register_history_import_commands(CommandRegistry& registry) {
  registry.task("import_history_file", kCatalogTaskFailed, {"dbState"},
                import_command("filePath", &history::import_history_file));
  registry.task("import_history_folder", kCatalogTaskFailed, {"dbState"},
                import_command("dirPath", &history::import_history_folder));

  registry.immediate(
      "resolve_songs_by_meta", {"dbState"}, [](CommandContext& c, DbStateCell& db) -> Result {
        const auto pairs = c.arg<std::vector<std::pair<std::string, std::string>>>("pairs");
        auto conn = open_work_connection(db_path_of(db));
        if (!conn) return std::unexpected(std::move(conn.error()));
        return answer(history::resolve_songs_by_meta(*conn, pairs));
      });
}

}  // namespace orv::app
