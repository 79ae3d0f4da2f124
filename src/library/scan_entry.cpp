/*
 * Builds a catalog record from a path and what the caller already knows about the file: its
 * format, companion and size.
 */
#include "library/scan_entry.hpp"

#include "library/cdg_companions.hpp"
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
  // Relative paths let the catalog follow a library that moves; relinking joins them to the new
  // root.
  song.filepath = relative_library_path(library_root, path);
  song.format = std::string(format);
  // Without a companion the field keeps its default.
  if (cdg_path) song.cdg_path = relative_library_path(library_root, *cdg_path);
  song.file_size = static_cast<std::int64_t>(file_size);
  return song;
}

// The lookup object is made anew for each call, so nothing it holds carries over from one MP3 to
// the next.
std::optional<fs::path> find_cdg_companion(const fs::path& mp3_path) {
  return CdgCompanions().find_on_disk(mp3_path);
}

}  // namespace orv::library
