#pragma once
// Restoring a backup in two halves. While the show runs, `restore_backup` validates the backup,
// snapshots the current data into "pre-restore" and stages verified copies of the backup's
// files in the data folder's "restore-pending" folder; it touches no live file. At the next
// start, before the database is opened or the session read, `apply_pending_restore` moves the
// live files aside, puts the staged ones in their place and only then lets go of the old ones:
// any failure puts the old files back, and a start cut short mid-way finishes the job the next
// time.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "backup/backup_format.hpp"
#include "backup/file_ops.hpp"
#include "core/stop_flag.hpp"
#include "core/time.hpp"

namespace orv::backup {

inline constexpr const char* kPreRestoreFolder = "pre-restore";
inline constexpr const char* kPendingFolder = "restore-pending";
inline constexpr const char* kStagingFolder = ".restore-staging";
inline constexpr const char* kPlanName = "restore.json";
inline constexpr const char* kReplacedFolder = "replaced";

// The answer's word on when the restore takes effect, and what holds until then.
inline constexpr const char* kAppliesAtNextStartText =
    "The backup is put in place when Orvella restarts; until then the show and the catalog "
    "can't be changed.";

struct RestoreResult {
  std::string snapshot_dir;
  std::vector<std::string> restored_files;
  Preferences frontend_preferences;
  std::string message = kAppliesAtNextStartText;
};
const json::Record& json_record(const RestoreResult*);

struct RestoreOptions {
  FileOps* ops = &system_file_ops();
  // Between the attempts of a replacement or removal (three attempts).
  std::chrono::milliseconds retry_wait{200};
  const Clock* clock = &SystemClock::instance();
  // Set: the program is ending, and a restore still being staged gives up (kStoppedText),
  // nothing of it kept.
  const StopFlag* stop = nullptr;
};

// Validates `backup_dir` (which must be the one created at `expected_created_at`), copies its
// catalog and session file into the staging folder and refuses them unless the catalog copy is
// one this build can use (`check_restorable_catalog`) and the session copy is one start-up would
// take; then snapshots the live data with `current_preferences` and publishes the staged files
// for the next start.
std::expected<RestoreResult, std::string> restore_backup(const std::filesystem::path& db_path,
                                                         const std::filesystem::path& backup_dir,
                                                         std::int64_t expected_created_at,
                                                         const Preferences& current_preferences,
                                                         const RestoreOptions& options = {});

// The staging folder of the data folder that holds `db_path`.
std::filesystem::path pending_restore_dir(const std::filesystem::path& db_path);
bool restore_pending(const std::filesystem::path& db_path);

// Puts a staged restore in place: true when one was applied, false when none was waiting, or
// the failure's text (the live files are then as they were, and the staged ones stay for the
// next start).
std::expected<bool, std::string> apply_pending_restore(const std::filesystem::path& db_path,
                                                       const RestoreOptions& options = {});

}  // namespace orv::backup
