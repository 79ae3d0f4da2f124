/*
 * Opens a path for reading only if it is a regular file, and reads its bytes from the descriptor.
 * The type is tested twice with the same rule: on the path before the open and on the descriptor
 * after it. The opened file travels as a RegularFile, whose handle closes the descriptor on every
 * early return. Failures come back as error codes: errno values in the generic category, or the
 * category defined here for other kinds of file.
 */
#include "core/regular_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>

#include "core/text.hpp"

namespace orv {

namespace {

class FileKindCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "orv.file_kind"; }
  std::string message(int value) const override {
    return value == static_cast<int>(FileKindError::not_regular) ? "Not a regular file"
                                                                 : "unknown file kind error";
  }
};

std::error_code system_code(int err) {
  return std::error_code(err, std::generic_category());
}

// The refusal for a file of type `mode`, none for a regular file.
std::error_code kind_refusal(mode_t mode) {
  if (S_ISREG(mode)) return {};
  if (S_ISDIR(mode)) return system_code(EISDIR);
  return make_error_code(FileKindError::not_regular);
}

// `bytes` with the file read onto its end until it holds `max` bytes or the file ends.
std::expected<std::string, std::error_code> append_up_to(const FileHandle& fd, std::uint64_t max,
                                                         std::string bytes) {
  char buffer[1 << 16];
  while (bytes.size() < max) {
    // The last read is cut to the room left: with max 100000, a full first read of 65536 leaves
    // 34464 to ask for.
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, max - bytes.size()));
    const ssize_t n = ::read(fd.get(), buffer, want);
    if (n < 0) {
      // A signal interrupted the read before any data came, so it is tried again.
      if (errno == EINTR) continue;
      return std::unexpected(system_code(errno));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

}  // namespace

const std::error_category& file_kind_category() {
  // One shared instance, because error codes compare their categories by address.
  static const FileKindCategory category;
  return category;
}

std::error_code make_error_code(FileKindError e) {
  return std::error_code(static_cast<int>(e), file_kind_category());
}

std::string not_regular_file_text(const std::filesystem::path& path) {
  return fmt::format("Not a regular file: {}", echoed(path.string()));
}

bool is_not_regular_file(const std::error_code& ec) {
  // The folder case is compared as a condition, so EISDIR matches by meaning rather than by
  // category.
  return ec == FileKindError::not_regular || ec == std::errc::is_a_directory;
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    // The old descriptor is closed before the new one is taken; release() empties the other
    // handle, so only one of them closes it.
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<RegularFile, std::error_code> open_regular_file(const std::filesystem::path& path,
                                                              FollowLinks links) {
  // A look first: a device or a FIFO is refused without being opened at all (opening some
  // devices does something).
  struct stat seen {};
  const int looked =
      links == FollowLinks::yes ? ::stat(path.c_str(), &seen) : ::lstat(path.c_str(), &seen);
  if (looked != 0) return std::unexpected(system_code(errno));
  // lstat describes the link itself, which kind_refusal would report as not regular; ELOOP is
  // given instead.
  if (links == FollowLinks::no && S_ISLNK(seen.st_mode)) return std::unexpected(system_code(ELOOP));
  if (auto refused = kind_refusal(seen.st_mode)) return std::unexpected(refused);

  // Then the open that cannot wait, and the type of what was really opened.
  int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  // A link put in place after the lstat makes the open fail.
  if (links == FollowLinks::no) flags |= O_NOFOLLOW;
  RegularFile file;
  file.fd = FileHandle(::open(path.c_str(), flags));
  if (!file.fd) return std::unexpected(system_code(errno));
  if (::fstat(file.fd.get(), &file.st) != 0) return std::unexpected(system_code(errno));
  if (auto refused = kind_refusal(file.st.st_mode)) return std::unexpected(refused);
  // Reads of a regular file never wait anyway; the flag only kept the open from waiting.
  const int now = ::fcntl(file.fd.get(), F_GETFL);
  if (now >= 0) ::fcntl(file.fd.get(), F_SETFL, now & ~O_NONBLOCK);
  return file;
}

std::expected<void, std::error_code> check_regular_file(const std::filesystem::path& path,
                                                        FollowLinks links) {
  auto file = open_regular_file(path, links);
  if (!file) return std::unexpected(file.error());
  return {};
}

std::expected<std::string, std::error_code> read_up_to(const FileHandle& fd, std::uint64_t max) {
  return append_up_to(fd, max, std::string());
}

std::expected<std::string, std::error_code> read_regular_file(const std::filesystem::path& path,
                                                              FollowLinks links) {
  auto file = open_regular_file(path, links);
  if (!file) return std::unexpected(file.error());
  std::string bytes;
  // The size is only a hint for the allocation: reading goes on to the end of the file, so one
  // that grew since fstat or reports size 0 is still read whole.
  if (file->st.st_size > 0) bytes.reserve(static_cast<std::size_t>(file->st.st_size));
  return append_up_to(file->fd, std::numeric_limits<std::uint64_t>::max(), std::move(bytes));
}

}  // namespace orv
