#include "core/files.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <system_error>

#include "core/log.hpp"
#include "core/regular_file.hpp"

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace orv {
namespace {

namespace fs = std::filesystem;

std::string errno_text(int err) {
  return std::error_code(err, std::generic_category()).message();
}

std::string failure(std::string_view what, const fs::path& path, int err) {
  return std::string(what) + " " + path.string() + ": " + errno_text(err);
}

// Closes on scope exit unless released.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports the result, which for a written file can carry a late write error.
  int close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

bool write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

void sync_directory(const fs::path& dir) {
  // Makes the rename itself durable. Some file systems refuse fsync on a directory; the new
  // file is already in place then, so there is nothing to undo.
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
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

}  // namespace

std::expected<void, std::string> write_file_atomic(const fs::path& path, std::string_view bytes) {
  fs::path tmp = path;
  tmp += ".tmp";

  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) return std::unexpected(failure("cannot create", tmp, errno));

  auto abandon = [&](std::string_view what, const fs::path& named, int err) {
    ::unlink(tmp.c_str());
    return std::unexpected(failure(what, named, err));
  };

  if (!write_all(fd.get(), bytes)) {
    int err = errno;
    fd.close();
    return abandon("cannot write", tmp, err);
  }
  if (::fsync(fd.get()) != 0) {
    int err = errno;
    fd.close();
    return abandon("cannot flush", tmp, err);
  }
  if (fd.close() != 0) return abandon("cannot close", tmp, errno);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return abandon("cannot replace", path, errno);
  sync_directory(path.parent_path());
  return {};
}

std::expected<std::string, std::string> read_file(const fs::path& path) {
  // Never waits on a FIFO or a device: only a regular file is read.
  auto file = open_regular_file(path);
  if (!file) {
    if (is_not_regular_file(file.error())) return std::unexpected(not_regular_file_text(path));
    return std::unexpected(failure("cannot open", path, file.error().value()));
  }
  std::string out;
  if (file->st.st_size > 0) out.reserve(static_cast<std::size_t>(file->st.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(file->fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(failure("cannot read", path, errno));
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

std::error_code rename_no_replace_code(const fs::path& from, const fs::path& to) {
  if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) ==
      0) {
    return {};
  }
  int err = errno;
  if (err != EINVAL && err != ENOSYS) return std::error_code(err, std::generic_category());

  // No RENAME_NOREPLACE here: a hard link is never made over an existing name either.
  if (::link(from.c_str(), to.c_str()) != 0) return std::error_code(errno, std::generic_category());
  if (::unlink(from.c_str()) != 0) {
    err = errno;
    ::unlink(to.c_str());  // leave things as they were
    return std::error_code(err, std::generic_category());
  }
  return {};
}

std::expected<void, std::string> rename_no_replace(const fs::path& from, const fs::path& to) {
  const std::error_code ec = rename_no_replace_code(from, to);
  if (!ec) return {};
  if (ec.value() == EEXIST) {
    return std::unexpected("cannot move " + from.string() + " to " + to.string() +
                           ": the target already exists");
  }
  return std::unexpected("cannot move " + from.string() + " to " + to.string() + ": " +
                         ec.message());
}

namespace {

// Creates "<path>.<random>.tmp" exclusively and answers its descriptor (errno set on failure).
// A name nobody else holds: a file already there (ours from an earlier crash, or anyone's) is
// never opened, so it is neither truncated nor written through a link.
int open_exclusive_temp(const fs::path& path, fs::path& tmp) {
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    tmp = path;
    tmp += fmt::format(".{:08x}.tmp", random());
    const int raw = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (raw >= 0 || errno != EEXIST) return raw;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

std::expected<void, std::error_code> replace_file_from_exclusive_temp(const fs::path& path,
                                                                      std::string_view bytes) {
  auto sys = [](int err) { return std::unexpected(std::error_code(err, std::generic_category())); };
  fs::path tmp;
  const int raw = open_exclusive_temp(path, tmp);
  if (raw < 0) return sys(errno);
  Fd fd(raw);
  auto abandon = [&](int err) {
    ::unlink(tmp.c_str());
    return sys(err);
  };
  if (!write_all(fd.get(), bytes) || ::fsync(fd.get()) != 0) {
    const int err = errno;
    fd.close();
    return abandon(err);
  }
  if (fd.close() != 0) return abandon(errno);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return abandon(errno);
  sync_directory(path.parent_path());
  return {};
}

std::expected<fs::path, std::error_code> create_exclusive_temp(const fs::path& path) {
  fs::path tmp;
  const int raw = open_exclusive_temp(path, tmp);
  if (raw < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  ::close(raw);
  return tmp;
}

std::expected<fs::path, std::string> name_data_folder() {
  // Relative values are ignored, as the XDG base-directory rules ask.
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
  constexpr std::string_view kLog = "setup";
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

}  // namespace orv
