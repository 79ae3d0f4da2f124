/*
 * Makes a backup when the newest valid one in a folder has reached the interval's age, then
 * deletes the oldest ones beyond the kept number. run_automatic_backup_task drives the rest: it
 * lists the folder, lets list_automatic_backups pick the valid backups, asks backup_due, creates
 * the backup, then lists again, sorts and prunes. Nothing is remembered between runs except a
 * mutex that keeps them apart, so each decision comes from the manifests on disk.
 */
#include "backup/retention.hpp"

#include <algorithm>
#include <limits>
#include <mutex>
#include <system_error>

#include "backup/create_backup.hpp"
#include "backup/validation.hpp"

namespace orv::backup {

namespace fs = std::filesystem;

const json::Record& json_record(const AutomaticBackupResult*) {
  using R = AutomaticBackupResult;
  static const json::Record r = json::record<R>("AutomaticBackupResult")
                                    .field("created", &R::created)
                                    .field("message", &R::message);
  return r;
}

bool is_automatic_backup_name(std::string_view name) {
  return name.starts_with(kBackupPrefix);
}

std::vector<BackupCandidate> list_automatic_backups(const std::vector<fs::path>& entries) {
  std::vector<BackupCandidate> out;
  for (const fs::path& entry : entries) {
    std::string name = entry.filename().string();
    if (!is_automatic_backup_name(name)) continue;
    // Validation hashes the files a manifest lists, so one listing reads those backups in full. A
    // folder that fails neither counts as the newest nor takes a kept place, and pruning leaves it
    // alone.
    auto inspection = read_backup_manifest(entry);
    if (!inspection) continue;
    out.push_back(BackupCandidate{std::move(name), inspection->created_at, entry});
  }
  return out;
}

void sort_backups_newest_first(std::vector<BackupCandidate>& candidates) {
  std::sort(candidates.begin(), candidates.end(),
            [](const BackupCandidate& a, const BackupCandidate& b) {
              if (a.created_at != b.created_at) return a.created_at > b.created_at;
              // Directory order is unspecified and std::sort is not stable; the name makes it
              // certain which of two equally old backups is pruned.
              return a.name > b.name;
            });
}

std::expected<std::vector<fs::path>, std::string> list_folder(const fs::path& dest) {
  std::error_code ec;
  std::vector<fs::path> entries;
  fs::directory_iterator it(dest, ec);
  if (ec) return std::unexpected(system_text(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(system_text(ec));
    entries.push_back(it->path());
  }
  // An iterator that fails turns into the end iterator, so a listing broken off midway leaves the
  // loop like a finished one; the error code tells them apart.
  if (ec) return std::unexpected(system_text(ec));
  return entries;
}

bool backup_due(std::optional<std::int64_t> newest, std::int64_t now,
                std::uint32_t interval_hours) {
  if (!newest) return true;
  std::int64_t age = 0;
  // The subtraction can only overflow when the two times have opposite signs. With now 10 and
  // newest at the lowest int64, the age becomes the maximum and a backup is due; the opposite case
  // gives the minimum and none is due.
  if (__builtin_sub_overflow(now, *newest, &age))
    age = *newest < 0 ? std::numeric_limits<std::int64_t>::max()
                      : std::numeric_limits<std::int64_t>::min();
  // An interval of 0 counts as one hour. For 24 the limit is 86400 seconds: an age of 86399 is not
  // due, 86400 is. A newest backup dated in the future has a negative age and is not due.
  const std::int64_t interval =
      static_cast<std::int64_t>(std::max<std::uint32_t>(interval_hours, 1)) * 3600;
  return age >= interval;
}

std::uint64_t kept_backups(std::uint64_t retention) {
  // At least one is kept, so pruning cannot empty the folder of valid backups; 250 becomes 100.
  if (retention == 0) return 1;
  return std::min(retention, kMaxRetention);
}

std::expected<AutomaticBackupResult, std::string> run_automatic_backup_task(
    const fs::path& db_path, const fs::path& dest, std::uint32_t interval_hours,
    std::uint64_t retention, const Preferences& preferences, const Clock& clock,
    const StopFlag* stop) {
  // Two runs at once would both find a backup due and could prune each other's new folder.
  static std::mutex one_at_a_time;
  std::lock_guard serial(one_at_a_time);

  const std::int64_t now = unix_seconds(clock);
  if (auto ok = require_folder(dest); !ok) return std::unexpected(std::move(ok.error()));
  auto entries = list_folder(dest);
  if (!entries) return std::unexpected(std::move(entries.error()));
  std::optional<std::int64_t> newest;
  for (const auto& c : list_automatic_backups(*entries))
    if (!newest || c.created_at > *newest) newest = c.created_at;
  if (!backup_due(newest, now, interval_hours))
    return AutomaticBackupResult{false, "Automatic backup is up to date."};

  // A failed backup returns here, before any old one is deleted.
  auto made = create_backup(db_path, dest, preferences, clock, stop);
  if (!made) return std::unexpected(std::move(made.error()));

  // The first listing predates the new folder. With retention 3 and three older backups, four
  // valid candidates are sorted and index 3, the oldest, goes.
  entries = list_folder(dest);
  if (!entries) return std::unexpected(std::move(entries.error()));
  auto candidates = list_automatic_backups(*entries);
  sort_backups_newest_first(candidates);
  const std::uint64_t keep = kept_backups(retention);
  for (std::size_t i = keep; i < candidates.size(); ++i) {
    std::error_code ec;
    fs::remove_all(candidates[i].path, ec);
    if (ec) return std::unexpected("Automatic backup retention failed: " + system_text(ec));
  }
  return AutomaticBackupResult{true, "Automatic backup saved to " + made->string()};
}

}  // namespace orv::backup
