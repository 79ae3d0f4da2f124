#include "app/data_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "core/files.hpp"
#include "core/log.hpp"

namespace orv::app {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLog = "setup";

std::string errno_text(int err) {
  return std::error_code(err, std::generic_category()).message();
}

// Parents get the usual mode; the data folder itself is private.
std::error_code create_data_folder(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return {};
  const fs::path parent = dir.parent_path();
  if (!parent.empty()) {
    fs::create_directories(parent, ec);
    if (ec) return ec;
  }
  if (::mkdir(dir.c_str(), 0700) != 0) {
    const int err = errno;
    if (!(err == EEXIST && fs::is_directory(dir, ec))) {
      return std::error_code(err, std::generic_category());
    }
  }
  return {};
}

// Takes group and other access away from one of our files; a file of another owner is left.
void make_owner_only(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if ((st.st_mode & 077) == 0 || st.st_uid != ::geteuid()) return;
  if (::chmod(path.c_str(), st.st_mode & 0700) != 0) {
    logf(kLog, "Could not restrict {} to its owner ({})", path.string(), errno_text(errno));
  }
}

}  // namespace

std::expected<fs::path, std::string> name_data_folder() {
  fs::path base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    base = fs::path(home) / ".local" / "share";
  } else {
    return std::unexpected("neither XDG_DATA_HOME nor HOME names an absolute folder");
  }
  return base / std::string(kBundleId);
}

std::optional<fs::path> settle_data_folder(const std::expected<fs::path, std::string>& named) {
  if (!named) {
    logf(kLog, "app_data_dir unavailable ({}); falling back to working-directory state files",
         named.error());
    return std::nullopt;
  }
  if (auto err = create_data_folder(*named)) {
    logf(kLog, "Could not create {} ({}); falling back to working-directory state files",
         named->string(), err.message());
    return std::nullopt;
  }
  return *named;
}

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

void secure_database_file(const fs::path& db_path) {
  const int fd = ::open(db_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);  // an empty file is a new database to SQLite
    return;
  }
  if (errno != EEXIST) {
    logf(kLog, "Could not create {} ({})", db_path.string(), errno_text(errno));
    return;
  }
  make_owner_only(db_path);
  for (const char* suffix : {"-wal", "-shm"}) {
    fs::path companion = db_path;
    companion += suffix;
    make_owner_only(companion);
  }
}

}  // namespace orv::app
