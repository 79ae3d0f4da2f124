#pragma once
// Reading the files of a backup folder. A backup may come from anywhere (a stick, a share, a
// folder someone else wrote), so a name in it is read only when it is a regular file itself:
// a link is never followed out of the folder, and a FIFO or a device never blocks the read.
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/regular_file.hpp"

namespace orv::backup {

// lstat: a regular file, not a link to one.
bool is_regular_entry(const std::filesystem::path& path);

// Opens `path` for reading without following a link (ELOOP) and without blocking on a FIFO or
// a device, then takes it only when fstat says it is a regular file (EISDIR for a folder,
// FileKindError::not_regular for anything else).
inline std::expected<RegularFile, std::error_code> open_regular_entry(
    const std::filesystem::path& path) {
  return open_regular_file(path, FollowLinks::no);
}

// The whole content of a regular file opened as above.
inline std::expected<std::string, std::error_code> read_regular_entry(
    const std::filesystem::path& path) {
  return read_regular_file(path, FollowLinks::no);
}

}  // namespace orv::backup
