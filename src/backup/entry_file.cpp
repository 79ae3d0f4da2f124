#include "backup/entry_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/regular_file.hpp"

namespace orv::backup {

namespace fs = std::filesystem;

namespace {

std::error_code errno_code(int err) {
  return std::error_code(err, std::generic_category());
}

}  // namespace

bool is_regular_entry(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

EntryFile& EntryFile::operator=(EntryFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

EntryFile::~EntryFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<EntryFile, std::error_code> open_regular_entry(const fs::path& path) {
  auto file = open_regular_file(path, FollowLinks::no);
  if (!file) return std::unexpected(file.error());
  return EntryFile(file->fd.release());
}

std::expected<std::string, std::error_code> read_regular_entry(const fs::path& path) {
  auto file = open_regular_entry(path);
  if (!file) return std::unexpected(file.error());
  std::string bytes;
  struct stat st {};
  if (::fstat(file->fd(), &st) == 0 && st.st_size > 0)
    bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(file->fd(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_code(errno));
    }
    if (n == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace orv::backup
