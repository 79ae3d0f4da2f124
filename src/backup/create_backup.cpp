/*
 * Builds a backup in a temporary folder inside the destination and publishes it with one rename.
 * create_backup takes the catalog snapshot first, then the session file and the preferences,
 * records the hash and size of each in the manifest, and only then looks for a free final name. A
 * scope guard owns the temporary folder, so an early return after its creation deletes it. The
 * stop flag is looked at between steps as well as handed to the snapshot and the hashing.
 */
#include "backup/create_backup.hpp"

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <cerrno>
#include <vector>

#include "backup/file_ops.hpp"
#include "catalog/connection.hpp"
#include "core/files.hpp"
#include "core/text.hpp"

namespace orv::backup {

namespace fs = std::filesystem;

std::expected<void, std::string> require_folder(const fs::path& dest) {
  std::error_code ec;
  if (!fs::is_directory(dest, ec)) return std::unexpected("Not a folder: " + echoed(dest.string()));
  return {};
}

std::int64_t unix_seconds(const Clock& clock) {
  // Rounds down to a whole second: 12.9 s gives 12, and -0.5 s gives -1, which the next line turns
  // into 0.
  const auto secs =
      std::chrono::floor<std::chrono::seconds>(clock.now().time_since_epoch()).count();
  return secs < 0 ? 0 : static_cast<std::int64_t>(secs);
}

fs::path session_path_for(const fs::path& db_path) {
  return db_path.parent_path() / kSessionName;
}

namespace {

// Removes the unfinished folder on every path that does not publish it.
class PartialFolder {
 public:
  explicit PartialFolder(fs::path path) : path_(std::move(path)) {}
  ~PartialFolder() {
    // An empty path means the folder was released; an error of the removal is dropped here.
    if (!path_.empty()) system_file_ops().remove_all(path_);
  }
  const fs::path& path() const { return path_; }
  void release() { path_.clear(); }

 private:
  fs::path path_;
};

std::expected<void, std::string> snapshot_catalog(const fs::path& db_path, const fs::path& file,
                                                  const StopFlag* stop) {
  auto db = catalog::open_connection(db_path);
  if (!db) return std::unexpected("Failed to open catalog: " + db.error().message);
  // The copy of a large catalog takes a while: the stop interrupts it.
  catalog::interrupt_on_stop(*db, stop);
  // VACUUM INTO keeps an existing empty file's mode, so the copy is owner-only from the start.
  if (auto ec = write_private_file(file, {}); ec) return std::unexpected(system_text(ec));
  try {
    SQLite::Statement st(*db, "VACUUM INTO ?1");
    st.bind(1, file.string());
    st.exec();
  } catch (const std::exception& e) {
    // An interrupted statement also arrives as an exception, so the flag decides whether it is
    // reported as a stop or as a failure.
    if (stop_requested(stop)) return std::unexpected(std::string(kStoppedText));
    return std::unexpected(fmt::format("Catalog backup failed: {}", e.what()));
  }
  // SQLite does not flush the copy; the manifest must never describe bytes still in flight.
  if (auto ec = sync_file(file); ec) return std::unexpected(system_text(ec));
  return {};
}

}  // namespace

std::expected<fs::path, std::string> create_backup(const fs::path& db_path, const fs::path& dest,
                                                   const Preferences& preferences,
                                                   const Clock& clock, const StopFlag* stop) {
  const auto stopped = [] { return std::unexpected(std::string(kStoppedText)); };
  if (auto ok = require_folder(dest); !ok) return std::unexpected(std::move(ok.error()));
  const std::int64_t secs = unix_seconds(clock);

  // The unfinished folder's name never starts with the backup prefix, so no listing sees it.
  std::string pattern = (dest / fmt::format(".partial-{}{}-XXXXXX", kBackupPrefix, secs)).string();
  // mkdtemp replaces the X's in place, so the pattern holds the real name only after this call.
  if (::mkdtemp(pattern.data()) == nullptr)
    return std::unexpected(system_text(std::error_code(errno, std::generic_category())));
  PartialFolder work{fs::path(pattern)};

  if (auto ok = snapshot_catalog(db_path, work.path() / kCatalogName, stop); !ok)
    return std::unexpected(std::move(ok.error()));
  if (stop_requested(stop)) return stopped();
  std::vector<std::string> names{kCatalogName};

  const fs::path session = session_path_for(db_path);
  // A missing session file is simply left out, but a link under that name counts as existing and
  // copy_file refuses it, which fails the backup.
  if (path_exists(session)) {
    // The autosave replaces the session file by a rename, so this copy sees one whole file.
    if (auto ec = system_file_ops().copy_file(session, work.path() / kSessionName); ec)
      return std::unexpected(system_text(ec));
    names.emplace_back(kSessionName);
  }

  const FrontendPreferencesFile prefs{kPreferencesFormat, filter_preferences(preferences)};
  if (auto ec =
          write_private_file(work.path() / kPreferencesName, write_frontend_preferences(prefs));
      ec)
    return std::unexpected(system_text(ec));
  names.emplace_back(kPreferencesName);

  // The manifest's own name is not in the list, so it does not describe itself.
  BackupManifest manifest{kManifestFormat, kAppVersion, secs, {}};
  for (const auto& name : names) {
    auto digest = hash_backup_file(work.path() / name, stop);
    if (!digest) return std::unexpected(std::move(digest.error()));
    manifest.files.push_back(BackupFileEntry{name, digest->sha256, digest->bytes});
  }
  if (auto ec = write_private_file(work.path() / kManifestName, write_backup_manifest(manifest));
      ec)
    return std::unexpected(system_text(ec));
  // Flushes the folder's entries before the rename, so the final name does not appear ahead of its
  // contents.
  system_file_ops().sync_directory(work.path());
  // Last point where a stop still cancels; the publishing loop does not look at the flag.
  if (stop_requested(stop)) return stopped();

  // Counts up until a name is free: if 0 and 1 are taken, two renames are refused and n = 2
  // publishes. Another kind of error ends the loop.
  for (unsigned n = 0;; ++n) {
    const fs::path target = dest / backup_folder_name(secs, n);
    const std::error_code ec = system_file_ops().rename_no_replace(work.path(), target);
    if (!ec) {
      // The folder now lives at the target, so the guard must forget the old path.
      work.release();
      system_file_ops().sync_directory(dest);
      return target;
    }
    if (ec != std::errc::file_exists && ec != std::errc::directory_not_empty)
      return std::unexpected(system_text(ec));
  }
}

}  // namespace orv::backup
