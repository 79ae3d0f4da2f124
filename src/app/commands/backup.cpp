// Backups run on the blocking pool with a connection of their own; `DbState` is locked only to
// copy the path. A restore closes the shared connection, stops the library watcher and
// suspends the session autosave before it stages the backup; the next start applies it.
#include "app/commands/backup.hpp"

#include <map>
#include <memory>
#include <string>

#include "app/app_states.hpp"
#include "app/command_context.hpp"
#include "app/commands/library_frame.hpp"
#include "backup/create_backup.hpp"
#include "backup/restore.hpp"
#include "backup/retention.hpp"
#include "backup/validation.hpp"

namespace orv::app {

namespace {

using nlohmann::ordered_json;
namespace fs = std::filesystem;

constexpr const char* kBackupTaskFailed = "Backup task failed: {}";
constexpr const char* kAutomaticTaskFailed = "Automatic backup task failed: {}";
constexpr const char* kInspectTaskFailed = "Inspect task failed: {}";
constexpr const char* kRestoreTaskFailed = "Restore task failed: {}";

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

  registry.task("restore_backup_cmd", kRestoreTaskFailed, [&clock](CommandContext& c) -> Result {
    auto& db = c.state<DbStateCell>("dbState");
    auto& watcher = c.state<LibraryWatcherStateCell>("watcherState");
    const fs::path folder = c.arg<std::string>("backupDir");
    const auto expected = c.arg<std::int64_t>("expectedCreatedAt");
    const auto prefs = c.arg<backup::Preferences>("currentFrontendPreferences");

    // From here on the running show must not write the session file the restore replaces.
    auto* session = c.states().try_get<SessionFileState>();
    if (session) session->suspend_writes();
    fs::path db_path;
    {
      auto state = db.lock();
      state->connection.reset();
      db_path = state->db_path;
    }
    std::unique_ptr<library::FolderWatcher> stopped;
    {
      auto state = watcher.lock();
      stopped = std::move(state->watcher);
    }
    stopped.reset();  // its threads may take the watcher's lock while they finish

    backup::RestoreOptions options;
    options.clock = &clock;
    Result result = c.blocking([&]() -> Result {
      return answer(backup::restore_backup(db_path, folder, expected, prefs, options));
    });
    if (!result && session && !backup::restore_pending(db_path)) session->resume_writes();
    return result;
  });
}

}  // namespace orv::app
