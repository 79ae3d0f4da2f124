#pragma once
// Automatic backups: a new backup only when the newest valid one in the folder is older than
// the interval, then pruning the folder down to the kept number. The folder's contents are the
// only state; manual backups there count the same.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/backup_format.hpp"
#include "core/time.hpp"

namespace orv::backup {

inline constexpr std::uint64_t kMaxRetention = 100;

struct BackupCandidate {
  std::string name;
  std::int64_t created_at = 0;
  std::filesystem::path path;
};

struct AutomaticBackupResult {
  bool created = false;
  std::string message;
};
const json::Record& json_record(const AutomaticBackupResult*);

bool is_automatic_backup_name(std::string_view name);

// The valid backups among `entries` (paths inside one folder), in the given order; entries with
// other names, and folders that fail validation, are skipped silently.
std::vector<BackupCandidate> list_automatic_backups(
    const std::vector<std::filesystem::path>& entries);
// Newest first; equal times by name, greatest first.
void sort_backups_newest_first(std::vector<BackupCandidate>& candidates);

// The folder's entries in listing order; the system's text on failure.
std::expected<std::vector<std::filesystem::path>, std::string> list_folder(
    const std::filesystem::path& dest);

// Whether a backup is due at `now` given the newest backup's time (none: due).
bool backup_due(std::optional<std::int64_t> newest, std::int64_t now, std::uint32_t interval_hours);
// 1 for 0, at most 100.
std::uint64_t kept_backups(std::uint64_t retention);

// The whole run. Calls in one process run one at a time.
std::expected<AutomaticBackupResult, std::string> run_automatic_backup_task(
    const std::filesystem::path& db_path, const std::filesystem::path& dest,
    std::uint32_t interval_hours, std::uint64_t retention, const Preferences& preferences,
    const Clock& clock = SystemClock::instance(), const StopFlag* stop = nullptr);

}  // namespace orv::backup
