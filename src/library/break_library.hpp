#pragma once
// The break-music library: a folder of ordinary music files, browsed one folder at a time and
// searched by artist, title and file name. Names come from file names alone; no audio file is
// opened. The karaoke library must not overlap it.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/connection.hpp"
#include "catalog/dj_stores.hpp"
#include "catalog/song_writes.hpp"
#include "core/guarded.hpp"

namespace orv::library {

// mp3, wav, m4a, ogg and flac, in any letter case.
bool is_break_audio_file(const std::filesystem::path& path);

struct BreakTrackName {
  std::string artist;  // "Unknown Artist" when the stem has no " - "
  std::string title;
  std::string format;  // upper-cased extension, "" when none
};
BreakTrackName break_track_name(const std::filesystem::path& file_name);

struct BreakFolder {
  std::string name;
  std::string filepath;
  bool operator==(const BreakFolder&) const = default;
};

struct BreakDirListing {
  std::string current;                // canonical
  std::optional<std::string> parent;  // none at the library folder itself
  std::vector<BreakFolder> folders;
  std::vector<catalog::DeckTrack> tracks;
};

struct BreakLibraryTrack {
  std::string filepath;
  std::string artist;
  std::string title;
  std::string format;
  std::optional<double> bpm;
  std::optional<std::string> key_camelot;
};
// {"filepath", "artist", "title", "format", "bpm", "key_camelot"}
void to_json(nlohmann::ordered_json& j, const BreakLibraryTrack& t);

inline constexpr std::string_view kOutsideBreakLibrary =
    "Folder is outside the break-music library";
inline constexpr std::size_t kMaxListingEntries = 1000;
inline constexpr std::size_t kMaxSearchResults = 25;

// Fails with the overlap message when either folder lies inside the other (equal included).
std::expected<void, std::string> check_break_library_separate(
    std::string_view break_folder, const std::optional<std::string>& karaoke_folder);

// One folder of the library (the library itself for an empty `folder`): sub-folders and audio
// files, hidden entries and links left out, at most 1000 entries, sorted by lower-cased name
// (tracks by artist, then title). A folder outside the library fails with kOutsideBreakLibrary.
std::expected<BreakDirListing, std::string> list_break_track_dir(
    const std::filesystem::path& library, const std::filesystem::path& folder);

// Every audio file under the folder, in path order. The per-file results are cached per folder
// and reused while no file was added, removed, resized or touched. Never fails.
std::vector<catalog::ScannedSong> scan_break_track_library(const std::filesystem::path& folder);

// The two commands' bodies: the overlap check against the saved karaoke folder, the listing or
// the search (at most 25 tracks), and the tempo and key of each track from the analysis cache.
std::expected<nlohmann::ordered_json, std::string> list_break_track_dir_cmd(
    Guarded<catalog::DbState>& db, std::string_view library_path, std::string_view dir_path);
std::expected<nlohmann::ordered_json, std::string> search_break_track_library_cmd(
    Guarded<catalog::DbState>& db, std::string_view library_path, std::string_view query);

}  // namespace orv::library
