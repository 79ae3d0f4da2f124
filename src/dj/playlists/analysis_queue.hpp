#pragma once
// Handing playlist files that have no usable analysis to the DJ host's analysis queue, and the
// size-and-time stamp that decides whether a cached result still describes a file.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dj/playlists/dj_background.hpp"

namespace orv::dj::playlists {

struct FileStamp {
  std::int64_t size = 0;
  std::int64_t mtime = 0;  // whole seconds since 1970; 0 for earlier times
};
// None when the file's metadata cannot be read (it is gone, say).
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

// Queues, in order, each file that exists and has no current analysis in the catalog file at
// `db_path`. Does nothing without a background context or when the file cannot be opened; no
// failure is reported.
void queue_unanalysed_tracks(DjBackground* background, const std::filesystem::path& db_path,
                             const std::vector<std::string>& filepaths);

}  // namespace orv::dj::playlists
