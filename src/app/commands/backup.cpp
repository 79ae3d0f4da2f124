// Backups run on the blocking pool with a connection of their own; `DbState` is locked only to
// copy the path.
#include "app/commands/backup.hpp"

#include <map>
#include <string>

#include "app/app_states.hpp"
#include "app/command_context.hpp"
#include "app/commands/library_frame.hpp"
#include "backup/create_backup.hpp"
#include "backup/retention.hpp"
#include "backup/validation.hpp"

namespace orv::app {

namespace {

using nlohmann::ordered_json;
namespace fs = std::filesystem;

constexpr const char* kBackupTaskFailed = "Backup task failed: {}";
constexpr const char* kAutomaticTaskFailed = "Automatic backup task failed: {}";
constexpr const char* kInspectTaskFailed = "Inspect task failed: {}";

template <typename T>
Result answer(std::expected<T, std::string> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return ordered_json::parse(json::write(*r));
}

}  // namespace

void register_backup_commands(CommandRegistry& registry, const Clock& clock) {
  registry.task("backup_data", kBackupTaskFailed, [&clock](CommandContext& c) -> Result {
    auto& db = c.state<DbStateCell>("dbState");
    const fs::path dest = c.arg<std::string>("destDir");
    const auto prefs = c.arg<backup::Preferences>("frontendPreferences");
    if (auto ok = backup::require_folder(dest); !ok) return std::unexpected(ok.error());
    const fs::path db_path = db_path_of(db);
    return c.blocking([&]() -> Result {
      auto made = backup::create_backup(db_path, dest, prefs, clock);
      if (!made) return std::unexpected(std::move(made.error()));
      return "Backed up to " + made->string();
    });
  });

  registry.task(
      "run_automatic_backup", kAutomaticTaskFailed, [&clock](CommandContext& c) -> Result {
        auto& db = c.state<DbStateCell>("dbState");
        const fs::path dest = c.arg<std::string>("destDir");
        const auto interval = c.arg<std::uint32_t>("intervalHours");
        const auto retention = c.arg<std::uint64_t>("retention");
        const auto prefs = c.arg<backup::Preferences>("frontendPreferences");
        if (auto ok = backup::require_folder(dest); !ok) return std::unexpected(ok.error());
        const fs::path db_path = db_path_of(db);
        return c.blocking([&]() -> Result {
          return answer(
              backup::run_automatic_backup_task(db_path, dest, interval, retention, prefs, clock));
        });
      });

  registry.task("inspect_backup_cmd", kInspectTaskFailed, [](CommandContext& c) -> Result {
    const fs::path folder = c.arg<std::string>("backupDir");
    return c.blocking([&]() -> Result { return answer(backup::read_backup_manifest(folder)); });
  });
}

}  // namespace orv::app
