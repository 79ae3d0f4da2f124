#pragma once
// One media file as the catalog records it, built from its path (shared by the full scan and
// the folder watcher).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "catalog/song_writes.hpp"

namespace orv::library {

using catalog::ScannedSong;

// Artist, title and codes from the file name; the path made library-relative; the companion in
// the same relative form. Never fails.
ScannedSong scan_entry_from_path(const std::filesystem::path& library_root,
                                 const std::filesystem::path& path, std::string_view format,
                                 const std::optional<std::filesystem::path>& cdg_path,
                                 std::uint64_t file_size);

// The CD+G file beside an mp3: the same name with "cdg", "CDG" or "Cdg" when one exists, else
// the first entry of the folder whose lower-cased name is the lower-cased stem plus ".cdg".
std::optional<std::filesystem::path> find_cdg_companion(const std::filesystem::path& mp3_path);

}  // namespace orv::library
