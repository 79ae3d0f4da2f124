#pragma once
// Renaming a song's media file on disk with its .cdg companion, and bringing the row along.
// Files stay in their folder, never replace another file, and move back when a later step fails.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "catalog/connection.hpp"
#include "catalog/error.hpp"
#include "catalog/song_name.hpp"

namespace orv::catalog {

using LibraryRoot = std::optional<std::filesystem::path>;

// The nine characters Windows refuses in a file name (" * / : < > ? \ |).
bool forbidden_in_file_name(char32_t c);

// Makes an artist or title fit a file name: the nine characters Windows refuses become spaces,
// " - " becomes "-" (so the standard name's separator stays unambiguous), white space collapses.
std::string clean_file_name_part(std::string_view text);

// A stored path as a file-system path: absolute ones as they are, relative ones under the root
// (or, without a root, relative to the current folder).
std::filesystem::path resolve_library_file(const LibraryRoot& root, std::string_view stored);

struct CompanionTarget {
  std::string stored;  // the new cdg_path
  std::filesystem::path full;
};
// The companion's new place for a new stem: "{stem}.cdg" in the companion's own folder.
CompanionTarget companion_target_paths(const LibraryRoot& root, std::string_view new_stem,
                                       std::string_view stored_cdg_path);

// Gives the file the standard name "{CODE}{disc}-{track} - {artist} - {title}.{ext}" (or
// "{artist} - {title}.{ext}" without a code). Returns the file name now in place.
std::expected<std::string, CatalogError> rename_song_file(Connection& db, std::int64_t song_id,
                                                          const LibraryRoot& root);

// Gives the file a typed name (keeping its extension), reads artist, title and codes back from
// it with `parse`, and rebuilds the old and new version groups. Call outside a transaction.
std::expected<std::string, CatalogError> rename_song_file_to(Connection& db, std::int64_t song_id,
                                                             std::string_view typed_name,
                                                             const LibraryRoot& root,
                                                             const SongNameParser& parse);

}  // namespace orv::catalog
