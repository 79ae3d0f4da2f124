#include "library/scan_entry.hpp"

#include <dirent.h>

#include <system_error>

#include "core/text.hpp"
#include "library/library_paths.hpp"
#include "library/song_name.hpp"

namespace orv::library {

ScannedSong scan_entry_from_path(const fs::path& library_root, const fs::path& path,
                                 std::string_view format, const std::optional<fs::path>& cdg_path,
                                 std::uint64_t file_size) {
  ScannedSong song;
  song.filename = path_text(path.filename());
  ParsedSongName parsed = parse_song_filename(song.filename);
  song.artist = std::move(parsed.artist);
  song.title = std::move(parsed.title);
  song.manufacturer_code = std::move(parsed.manufacturer_code);
  song.disk_number = std::move(parsed.disk_number);
  song.track_number = std::move(parsed.track_number);
  song.filepath = relative_library_path(library_root, path);
  song.format = std::string(format);
  if (cdg_path) song.cdg_path = relative_library_path(library_root, *cdg_path);
  song.file_size = static_cast<std::int64_t>(file_size);
  return song;
}

std::optional<fs::path> find_cdg_companion(const fs::path& mp3_path) {
  for (const char* ext : {"cdg", "CDG", "Cdg"}) {
    fs::path candidate = with_extension(mp3_path, ext);
    std::error_code ec;
    if (fs::exists(candidate, ec)) return candidate;
  }
  const fs::path folder = mp3_path.has_parent_path() ? mp3_path.parent_path() : fs::path(".");
  const std::string wanted = lower_unicode(path_text(mp3_path.stem())) + ".cdg";
  DIR* d = ::opendir(folder.c_str());
  if (d == nullptr) return std::nullopt;
  std::optional<fs::path> found;
  while (dirent* e = ::readdir(d)) {
    if (lower_unicode(sanitize_utf8(e->d_name)) == wanted) {
      found = mp3_path.has_parent_path() ? mp3_path.parent_path() / e->d_name : fs::path(e->d_name);
      break;
    }
  }
  ::closedir(d);
  return found;
}

}  // namespace orv::library
