#pragma once
// Reading the files of a backup folder. A backup may come from anywhere (a stick, a share, a
// folder someone else wrote), so a name in it is read only when it is a regular file itself:
// a link is never followed out of the folder, and a FIFO or a device never blocks the read.
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace orv::backup {

// lstat: a regular file, not a link to one.
bool is_regular_entry(const std::filesystem::path& path);

// An open descriptor of a regular file, closed on destruction.
class EntryFile {
 public:
  EntryFile() = default;
  explicit EntryFile(int fd) : fd_(fd) {}
  EntryFile(EntryFile&& other) noexcept : fd_(other.release()) {}
  EntryFile& operator=(EntryFile&& other) noexcept;
  EntryFile(const EntryFile&) = delete;
  EntryFile& operator=(const EntryFile&) = delete;
  ~EntryFile();

  int fd() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// Opens `path` for reading without following a link (ELOOP) and without blocking on a FIFO or
// a device, then takes it only when fstat says it is a regular file (EISDIR for a folder,
// FileKindError::not_regular for anything else): core/regular_file.hpp's open_regular_file.
std::expected<EntryFile, std::error_code> open_regular_entry(const std::filesystem::path& path);

// The whole content of a regular file opened as above.
std::expected<std::string, std::error_code> read_regular_entry(const std::filesystem::path& path);

}  // namespace orv::backup
