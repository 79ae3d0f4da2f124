#pragma once
// Writing one backup folder: the catalog snapshot, the session file when there is one, the
// kept interface preferences and, last, the manifest. The folder is built under a temporary
// name beside its final place and renamed there only when complete, so no reader ever meets a
// half-written backup.
#include <expected>
#include <filesystem>
#include <string>

#include "backup/backup_format.hpp"
#include "core/stop_flag.hpp"
#include "core/time.hpp"

namespace orv::backup {

// The new folder's path, or one error text. `dest` must be an existing folder. The name takes
// the clock's whole Unix seconds and the first free suffix; the final rename never replaces
// anything, so two backups in the same second never share a folder. A set `stop` ends it with
// kStoppedText, the unfinished folder removed.
std::expected<std::filesystem::path, std::string> create_backup(
    const std::filesystem::path& db_path, const std::filesystem::path& dest,
    const Preferences& preferences, const Clock& clock = SystemClock::instance(),
    const StopFlag* stop = nullptr);

// "Not a folder: {}" unless `dest` is an existing folder (links followed).
std::expected<void, std::string> require_folder(const std::filesystem::path& dest);

// Whole Unix seconds of the clock, 0 before 1970.
std::int64_t unix_seconds(const Clock& clock);

// The session file beside the database.
std::filesystem::path session_path_for(const std::filesystem::path& db_path);

}  // namespace orv::backup
