/*
 * Wraps the POSIX and std::filesystem calls that backups are written with, turning failures into
 * error codes instead of exceptions. New files are created exclusively and go through one shared
 * finishing step that flushes, closes and, on failure, deletes them. The FileOps methods add
 * copying, renaming and folder handling on top, and code that needs the real disk reaches them
 * through one shared instance.
 */
#include "backup/file_ops.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "backup/entry_file.hpp"
#include "core/files.hpp"

namespace orv::backup {

namespace fs = std::filesystem;

namespace {

// Must run right after the failed call, before something else overwrites errno.
std::error_code last_error() {
  return std::error_code(errno, std::generic_category());
}

// A write may take only part of the bytes: if 4 of 10 are accepted, the loop goes on with the
// remaining 6. On false, errno still holds the reason for the caller.
bool write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

// Writes, flushes and closes `fd`; on failure the half-written file at `path` is removed.
std::error_code finish_file(int fd, const fs::path& path, auto&& write_body) {
  // The first error is the one reported, but the descriptor is closed in either case.
  std::error_code ec = write_body(fd);
  if (!ec && ::fsync(fd) != 0) ec = last_error();
  if (::close(fd) != 0 && !ec) ec = last_error();
  if (ec) ::unlink(path.c_str());
  return ec;
}

}  // namespace

std::error_code write_private_file(const fs::path& path, std::string_view bytes) {
  // O_EXCL refuses a name that exists, even a dangling link. That failure returns before
  // finish_file, so a file that was already there is not unlinked.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return last_error();
  return finish_file(fd, path, [&](int out) -> std::error_code {
    if (!write_all(out, bytes)) return last_error();
    return {};
  });
}

std::error_code sync_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return last_error();
  std::error_code ec;
  // fsync flushes the file's data even through a read-only descriptor and when another descriptor
  // wrote it.
  if (::fsync(fd) != 0) ec = last_error();
  ::close(fd);
  return ec;
}

bool path_exists(const fs::path& path) {
  std::error_code ec;
  // Looks at the name itself, so a dangling link exists; a status that cannot be read answers
  // false.
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

std::error_code FileOps::copy_file(const fs::path& from, const fs::path& to) {
  auto source = open_regular_entry(from);
  if (!source) return source.error();
  const int in = source->fd.get();
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) return last_error();
  auto ec = finish_file(out, to, [&](int fd) -> std::error_code {
    char buffer[1 << 16];
    // Copies in pieces of up to 65536 bytes until read returns 0; an empty source gives an empty
    // copy.
    for (;;) {
      const ssize_t n = ::read(in, buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        return last_error();
      }
      if (n == 0) return {};
      if (!write_all(fd, std::string_view(buffer, static_cast<std::size_t>(n))))
        return last_error();
    }
  });
  return ec;
}

std::error_code FileOps::rename(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
  return {};
}

std::error_code FileOps::rename_no_replace(const fs::path& from, const fs::path& to) {
  return rename_no_replace_code(from, to);
}

std::error_code FileOps::remove(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  return ec;
}

std::error_code FileOps::remove_all(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  return ec;
}

std::error_code FileOps::create_directory(const fs::path& path) {
  if (::mkdir(path.c_str(), 0700) == 0) return {};
  // Saved first, because is_directory may change errno. A plain file under that name still yields
  // EEXIST.
  const int err = errno;
  std::error_code ec;
  if (err == EEXIST && fs::is_directory(path, ec)) return {};
  return std::error_code(err, std::generic_category());
}

std::error_code FileOps::write_file(const fs::path& path, std::string_view bytes) {
  return write_private_file(path, bytes);
}

void FileOps::sync_directory(const fs::path& path) {
  // An empty path, as parent_path gives for a bare file name, means the current folder.
  const int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

FileOps& system_file_ops() {
  static FileOps ops;
  return ops;
}

}  // namespace orv::backup
