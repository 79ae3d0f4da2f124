#pragma once
// File and member reads with size caps, and the case-insensitive companion-file lookup used by
// song media resolution.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "playback/audio_error.hpp"
#include "playback/media.hpp"

namespace orv::zip {
class ZipArchive;
}

namespace orv::playback {

// `folder / file_name` when that exists and is not a directory; otherwise the first entry of the
// folder (directory order) whose lower-cased name equals the lower-cased wanted name and which is
// not a directory. Absent when nothing matches or the folder cannot be read.
std::optional<std::filesystem::path> find_companion_file(const std::filesystem::path& folder,
                                                         std::string_view file_name);

// The error of a media file that could not be opened (core/regular_file.hpp): Playback "Not a
// regular file: {path}" for a FIFO, a socket or a device, Io with the system's text otherwise
// (a folder is Io "Is a directory").
AudioError open_error(const std::filesystem::path& path, const std::error_code& ec);

// The whole file (only a regular file is opened, see open_error), refusing more than `limit` bytes:
// Playback "File '{}' too large: {} bytes (limit {} bytes)" when the file's size says so, "File
// '{}' too large: exceeds limit {} bytes" when more arrives than that (the file grew); Io for open
// and read failures.
std::expected<Bytes, AudioError> read_capped_file(const std::filesystem::path& path,
                                                  std::uint64_t limit);

// The whole file with no limit (video files); open_error, or Io for read failures.
std::expected<Bytes, AudioError> read_whole_file(const std::filesystem::path& path);

// One whole archive member, refusing more than `limit` decompressed bytes: Playback "ZIP entry
// '{}' too large: {} bytes (limit {} bytes)" for a declared size above the limit, and the same
// text with limit + 1 when the data runs past the limit whatever the header said. A member whose
// header cannot be opened is Zip; damaged data and checksum failures are Io.
std::expected<Bytes, AudioError> read_zip_entry_capped(const zip::ZipArchive& archive,
                                                       std::size_t index, std::uint64_t limit);

}  // namespace orv::playback
