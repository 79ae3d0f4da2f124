#pragma once
// Opening a file to read it only when it is a regular file. A path the operator (or a saved
// show, a library scan, a phone request) names may be a FIFO, a socket or a device node: opened
// the usual way, a FIFO without a writer blocks the opening thread for good, and /dev/zero never
// ends. Every reader of songs, imports and backups opens through here instead: the path is
// looked at first (so a device is never opened at all), then opened without blocking
// (O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC) and taken only when fstat on that descriptor
// says it is a regular file, so a name swapped in between is caught too. The reader then reads
// from the descriptor it was given; a reader that can only take a path (SQLite) checks it first.
#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <type_traits>

namespace orv {

// The refusal of a path that names something other than a regular file or a folder.
enum class FileKindError { not_regular = 1 };
const std::error_category& file_kind_category();
std::error_code make_error_code(FileKindError e);

}  // namespace orv

template <>
struct std::is_error_code_enum<orv::FileKindError> : std::true_type {};

namespace orv {

// "Not a regular file: {path}", the text every reader answers for such a path.
std::string not_regular_file_text(const std::filesystem::path& path);

// True for both refusals of open_regular_file: a folder (EISDIR) and anything else that is no
// regular file (FileKindError::not_regular).
bool is_not_regular_file(const std::error_code& ec);

// An open descriptor, closed on destruction.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  FileHandle(FileHandle&& other) noexcept : fd_(other.release()) {}
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Hands the descriptor over; the handle no longer closes it.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

struct RegularFile {
  FileHandle fd;
  struct stat st {};  // fstat of `fd`
  std::uint64_t size() const { return static_cast<std::uint64_t>(st.st_size); }
};

enum class FollowLinks { yes, no };

// Opens `path` for reading as described above. The error is the system's (ENOENT, EACCES, ELOOP
// for a link with FollowLinks::no, ...), EISDIR for a folder, FileKindError::not_regular for a
// FIFO, a socket or a device. The descriptor reads normally (O_NONBLOCK is cleared once the file
// is known to be regular).
std::expected<RegularFile, std::error_code> open_regular_file(const std::filesystem::path& path,
                                                              FollowLinks links = FollowLinks::yes);

// The same test for readers that open the path themselves (SQLite): opens, checks, closes.
std::expected<void, std::error_code> check_regular_file(const std::filesystem::path& path,
                                                        FollowLinks links = FollowLinks::yes);

// Up to `max` bytes read from the descriptor's current position: fewer only at the end of the
// file.
std::expected<std::string, std::error_code> read_up_to(const FileHandle& fd, std::uint64_t max);

// The whole content of a regular file, read from the descriptor open_regular_file gave.
std::expected<std::string, std::error_code> read_regular_file(const std::filesystem::path& path,
                                                              FollowLinks links = FollowLinks::yes);

}  // namespace orv
