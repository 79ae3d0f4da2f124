#pragma once
// Writes a plain zip archive of whole in-memory files: Deflate at zlib's default level, no
// encryption, no comment, no Zip64 (every member and the archive stay below 4 GiB).
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/time.hpp"

namespace orv::zip {

struct ZipInput {
  std::string name;  // stored as given (UTF-8; flagged as such when not ASCII)
  std::string bytes;
};

// Creates `path`, which must not exist yet (an existing file, or a link, is never opened), and
// writes the members in order, each dated `modified` (UTC), then flushes the file to disk. On
// failure the partial file it created is removed; the error is a text.
std::expected<void, std::string> write_zip_file(const std::filesystem::path& path,
                                                const std::vector<ZipInput>& members,
                                                SysTime modified);

}  // namespace orv::zip
