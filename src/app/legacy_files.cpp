/*
 * Moves the catalog with its companions, then the session file, from the working directory to the
 * data folder. Each catalog move is noted as it succeeds, so a later failure can be undone in
 * reverse.
 */
#include "app/legacy_files.hpp"

#include <string>
#include <vector>

#include "app/data_folder.hpp"
#include "core/files.hpp"
#include "core/log.hpp"
#include "show/session_restore.hpp"

namespace orv::app {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLegacyLog = "setup";

// Looks at the entry itself, so a dangling symlink counts as present. A status error other than
// "not found" counts too, and the catalog then stays where it is.
bool has_entry(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found;
}

bool is_plain_file(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() == fs::file_type::regular;
}

// Puts a moved file back where it came from.
void move_back(const fs::path& moved_to, const fs::path& came_from) {
  if (rename_no_replace(moved_to, came_from)) {
    logf(kLegacyLog, "Moved {} back to {} so the catalog stays with its -wal and -shm files",
         moved_to.string(), came_from.string());
    return;
  }
  // Another file system: copy it back the way it came.
  if (!show::migrate_legacy_file(moved_to, came_from)) {
    logf(kLegacyLog,
         "Could not move {} back to {}; the catalog and its -wal and -shm files are now in "
         "different folders",
         moved_to.string(), came_from.string());
  }
}

void migrate_catalog(const fs::path& working_dir, const fs::path& data_dir) {
  const fs::path db = working_dir / kCatalogFile;
  if (!is_plain_file(db) || has_entry(data_dir / kCatalogFile)) return;
  if (!show::migrate_legacy_file(db, data_dir / kCatalogFile)) return;

  std::vector<std::string> moved{kCatalogFile};
  for (const char* suffix : {"-wal", "-shm"}) {
    const std::string name = std::string(kCatalogFile) + suffix;
    if (!is_plain_file(working_dir / name)) continue;
    if (show::migrate_legacy_file(working_dir / name, data_dir / name)) {
      moved.push_back(name);
      continue;
    }
    // If -wal moved and -shm then fails, -wal goes back first and the catalog last. A companion
    // that was absent is not in the list.
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
      move_back(data_dir / *it, working_dir / *it);
    }
    return;
  }
}

}  // namespace

void migrate_legacy_files(const fs::path& working_dir, const fs::path& data_dir) {
  std::error_code ec;
  // When both paths name one folder there is nothing to move. A failed comparison yields false, so
  // the migration is still tried.
  if (fs::equivalent(working_dir, data_dir, ec)) return;
  migrate_catalog(working_dir, data_dir);
  show::migrate_legacy_session_file(data_dir, working_dir);
}

}  // namespace orv::app
