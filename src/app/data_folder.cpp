/*
 * Derives the paths of the program's files from one folder, lists the files and folders that count
 * as its own, and restricts the database to its owner. The first two only build values from paths;
 * `secure_database_file` alone touches the disk, and its failures are logged, not returned.
 */
#include "app/data_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "backup/restore.hpp"
#include "core/files.hpp"
#include "core/log.hpp"

namespace orv::app {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFolderLog = "setup";

std::string errno_text(int err) {
  return std::error_code(err, std::generic_category()).message();
}

// Takes group and other access away from one of our files; a file of another owner is left.
void make_owner_only(const fs::path& path) {
  struct stat st {};
  // `lstat` looks at the name itself, so a symbolic link fails the regular-file test and is left
  // as it is. A missing file ends here too, without a log line.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if ((st.st_mode & 077) == 0 || st.st_uid != ::geteuid()) return;
  // Keeps the owner's bits and clears the rest: 0644 & 0700 gives 0600.
  if (::chmod(path.c_str(), st.st_mode & 0700) != 0) {
    logf(kFolderLog, "Could not restrict {} to its owner ({})", path.string(), errno_text(errno));
  }
}

}  // namespace

AppPaths derive_app_paths(const std::optional<fs::path>& data_dir, const fs::path& working_dir) {
  AppPaths p;
  p.data_dir = data_dir;
  p.working_dir = working_dir;
  const fs::path& folder = data_dir ? *data_dir : working_dir;
  p.db_path = folder / kCatalogFile;
  p.session_path = folder / kSessionFile;
  p.upload_queue_path = folder / kUploadQueueFile;
  return p;
}

OwnFiles own_data_files(const AppPaths& paths, const std::vector<fs::path>& shell_files,
                        const std::vector<fs::path>& shell_folders) {
  OwnFiles own;
  own.add_file(paths.db_path);
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    fs::path companion = paths.db_path;
    // `+=` extends the file name, giving "karaoke_catalog.db-wal"; `/` would name a child of the
    // database path.
    companion += suffix;
    own.add_file(std::move(companion));
  }
  own.add_file(paths.session_path);
  fs::path session_tmp = paths.session_path;
  session_tmp += ".tmp";  // write_file_atomic's
  own.add_file(std::move(session_tmp));
  own.add_file(paths.upload_queue_path);
  const fs::path folder = paths.db_path.parent_path();
  for (const char* name :
       {backup::kPreRestoreFolder, backup::kPendingFolder, backup::kStagingFolder})
    own.add_folder(folder / name);
  for (const auto& file : shell_files) own.add_file(file);
  for (const auto& dir : shell_folders) own.add_folder(dir);
  return own;
}

void secure_database_file(const fs::path& db_path) {
  // O_EXCL makes creation and the existence test one step, so a new file has mode 0600 or tighter
  // from the start, and an existing one fails with EEXIST and has its access narrowed below.
  const int fd = ::open(db_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);  // an empty file is a new database to SQLite
    return;
  }
  if (errno != EEXIST) {
    logf(kFolderLog, "Could not create {} ({})", db_path.string(), errno_text(errno));
    return;
  }
  make_owner_only(db_path);
  // Companions left from an earlier run keep the mode they were created with, so narrowing the
  // database alone would not change them.
  for (const char* suffix : {"-wal", "-shm"}) {
    fs::path companion = db_path;
    companion += suffix;
    make_owner_only(companion);
  }
}

}  // namespace orv::app
