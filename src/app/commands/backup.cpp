// Backups run on the blocking pool with a connection of their own; `DbState` is locked only to
// copy the path. A restore closes the shared connection, stops the library watcher and
// suspends the session autosave before it stages the backup; the next start applies it. A
// restore that staged nothing gives the autosave and the watcher back.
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
#include "core/log.hpp"
#include "library/library_watcher.hpp"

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
  return json::to_ordered_json(*r);
}

// The watcher a refused restore stopped, on the folder it watched; left alone when another
// one was started meanwhile.
void restart_watcher(EventSink& events, LibraryWatcherStateCell& cell, const fs::path& db_path,
                     const fs::path& folder) {
  auto started = library::start_watching_library(events, db_path, folder);
  if (!started) {
    cell.lock()->saved_folder_unknown();
    logf("backup", "Could not restart the library watcher for {}: {}", folder.string(),
         started.error());
    return;
  }
  std::unique_ptr<library::FolderWatcher> spare = std::move(*started);
  {
    auto state = cell.lock();
    state->saved_folder_is(folder);
    if (state->watcher == nullptr && !state->starting) state->watcher = std::move(spare);
  }
  spare.reset();  // outside the lock, as above
}

// A backup folder to read that names something else (a file, a FIFO, a device) is refused by
// name; one that is missing is for the manifest's own refusal to describe.
std::expected<void, std::string> refuse_other_than_folder(const fs::path& folder) {
  std::error_code ec;
  const auto st = fs::status(folder, ec);
  if (ec || !fs::exists(st) || fs::is_directory(st)) return {};
  return backup::require_folder(folder);
}

}  // namespace

void register_backup_commands(CommandRegistry& registry, const Clock& clock) {
  registry.task(
      "backup_data", kBackupTaskFailed, {"dbState", "ownFiles"},
      [&clock](CommandContext& c, DbStateCell& db, const OwnFilesState& own) -> Result {
        const fs::path dest = c.arg<std::string>("destDir");
        // Absent or null: a backup without interface preferences.
        const auto prefs =
            c.opt<backup::Preferences>("frontendPreferences").value_or(backup::Preferences{});
        if (auto ok = check_write_folder(own, dest); !ok) return std::unexpected(ok.error());
        if (auto ok = backup::require_folder(dest); !ok) return std::unexpected(ok.error());
        const fs::path db_path = db_path_of(db);
        return c.blocking([&]() -> Result {
          auto made = backup::create_backup(db_path, dest, prefs, clock, c.stop_flag());
          if (!made) return std::unexpected(std::move(made.error()));
          return "Backed up to " + made->string();
        });
      });

  registry.task("run_automatic_backup", kAutomaticTaskFailed, {"dbState", "ownFiles"},
                [&clock](CommandContext& c, DbStateCell& db, const OwnFilesState& own) -> Result {
                  const fs::path dest = c.arg<std::string>("destDir");
                  const auto interval = c.arg<std::uint32_t>("intervalHours");
                  const auto retention = c.arg<std::uint64_t>("retention");
                  const auto prefs = c.arg<backup::Preferences>("frontendPreferences");
                  // Retention deletes older backups in the folder: never in the program's own
                  // folders.
                  if (auto ok = check_write_folder(own, dest); !ok)
                    return std::unexpected(ok.error());
                  if (auto ok = backup::require_folder(dest); !ok)
                    return std::unexpected(ok.error());
                  const fs::path db_path = db_path_of(db);
                  return c.blocking([&]() -> Result {
                    return answer(backup::run_automatic_backup_task(
                        db_path, dest, interval, retention, prefs, clock, c.stop_flag()));
                  });
                });

  registry.task("inspect_backup_cmd", kInspectTaskFailed, [](CommandContext& c) -> Result {
    const fs::path folder = c.arg<std::string>("backupDir");
    if (auto ok = refuse_other_than_folder(folder); !ok) return std::unexpected(ok.error());
    return c.blocking([&]() -> Result { return answer(backup::read_backup_manifest(folder)); });
  });

  registry.task(
      "restore_backup_cmd", kRestoreTaskFailed, {"dbState", "watcherState", "sessionFile"},
      [&clock](CommandContext& c, DbStateCell& db, LibraryWatcherStateCell& watcher,
               SessionFileState* session) -> Result {
        const fs::path folder = c.arg<std::string>("backupDir");
        const auto expected = c.arg<std::int64_t>("expectedCreatedAt");
        const auto prefs = c.arg<backup::Preferences>("currentFrontendPreferences");
        if (auto ok = refuse_other_than_folder(folder); !ok) return std::unexpected(ok.error());

        // From here on the running show must not write the session file the restore replaces,
        // and the console refuses changes to the show (see the dispatcher).
        if (session) session->suspend_writes();
        fs::path db_path;
        {
          auto state = db.lock();
          state->connection.reset();
          db_path = state->db_path;
        }
        std::unique_ptr<library::FolderWatcher> stopped;
        std::optional<fs::path> library_folder;
        {
          auto state = watcher.lock();
          stopped = std::move(state->watcher);
          library_folder = state->library_path;
        }
        const bool was_watching = stopped != nullptr;
        stopped.reset();  // its threads may take the watcher's lock while they finish

        backup::RestoreOptions options;
        options.clock = &clock;
        options.stop = c.stop_flag();
        Result result = c.blocking([&]() -> Result {
          return answer(backup::restore_backup(db_path, folder, expected, prefs, options));
        });
        // The attempt may have touched the catalog's settings: the folder is read again.
        watcher.lock()->saved_folder_unknown();
        // Nothing waits for the next start: the night goes on as it did before the attempt.
        if (!backup::restore_pending(db_path)) {
          if (session) session->resume_writes();
          if (was_watching && library_folder)
            restart_watcher(c.events(), watcher, db_path, *library_folder);
        }
        return result;
      });
}

}  // namespace orv::app
