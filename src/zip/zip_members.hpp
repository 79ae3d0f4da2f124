#pragma once
// Every member of an archive, decompressed into memory, for callers that pick files out of a
// downloaded result archive by name.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace orv::zip {

using ZipMembers = std::vector<std::pair<std::string, std::vector<std::uint8_t>>>;

// Decompressed bytes allowed for one whole archive: the members share this budget, so a forged
// or bomb-like archive fails instead of exhausting memory.
inline constexpr std::uint64_t kZipMembersTotalLimit = 2ull << 30;  // 2 GiB

// The members in archive order as (name as stored, bytes); folders are included with no bytes.
// The first failure is the whole result: the system's text when the file cannot be opened, else
// the zip reader's text (directory, member header, damaged data, checksum, size cap).
std::expected<ZipMembers, std::string> read_zip_members(
    const std::filesystem::path& path, std::uint64_t total_limit = kZipMembersTotalLimit);

}  // namespace orv::zip
