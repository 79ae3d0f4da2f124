#pragma once
// A karaoke song's media, resolved from its file path and held in memory: the main audio, the
// CD+G graphics when the song has them, and up to two guide-vocal stems.
//
// Three kinds of song, chosen by the extension (any letter case):
//   .zip             an archive with the MP3, its .cdg and optional stems (open_zip_song)
//   .mp3             a loose MP3 with "<stem>.cdg" and stem files beside it in its folder
//   .mp4 .mkv .avi   a video whose audio track is decoded later (open_song_audio)
// Resolution reads whole files, keeps no state and writes nothing; it may run on several threads
// at once. The byte buffers are immutable and shared, so copying a SongMedia is cheap.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "playback/audio_error.hpp"

namespace orv::playback {

using Bytes = std::vector<std::uint8_t>;
using SharedBytes = std::shared_ptr<const Bytes>;

inline SharedBytes share_bytes(Bytes bytes) {
  return std::make_shared<const Bytes>(std::move(bytes));
}

// Size limits, enforced before data is accepted.
inline constexpr std::uint64_t kAudioFileLimit = 268435456;  // MP3 file or member, stems: 256 MiB
inline constexpr std::uint64_t kCdgFileLimit = 16777216;     // .cdg file or member: 16 MiB

struct SongMedia {
  // The main audio's file stem: for a loose MP3 or video the file name without its last
  // extension; for a zip the chosen audio member's stem as stored, or "Unknown".
  std::string name;
  // "mp4", "mkv" or "avi" for a video song; absent for MP3 and zip songs.
  std::optional<std::string> video_ext;
  SharedBytes audio;         // the MP3 file or member, or the whole video file; never null
  SharedBytes vocals;        // guide-vocal stem (MP3); null when absent
  SharedBytes vocals2;       // second guide-vocal stem (MP3); null when absent
  SharedBytes cdg;           // raw CD+G file (24-byte subcode packets); null when absent
  bool has_vocals = false;   // exactly when `vocals` is set
  bool has_vocals2 = false;  // exactly when `vocals2` is set
};

// The entry point. Errors:
//   Playback "Unsupported file format: {}" (the lower-cased extension, empty when none);
//   Io with the system's text when the main file cannot be read;
//   Playback "File '{}' too large: ..." / "ZIP entry '{}' too large: ..." over a size limit;
//   Zip for a damaged archive or member header, Io for damaged member data;
//   Playback "No music MP3 found in ZIP: {}" (the archive path).
// Companions that are missing are simply absent; companions that exist but fail to read fail the
// whole resolution.
std::expected<SongMedia, AudioError> resolve_song_media(const std::filesystem::path& path);

// The zip branch of resolve_song_media.
std::expected<SongMedia, AudioError> open_zip_song(const std::filesystem::path& path);

// Stem-name tests for zip members: lower-cased, cut at the last dot, spaces removed, then
// ending in "_vocals", "-vocals" or "(vocals)" ...
bool is_vocals_stem_name(std::string_view name);
// ... or in "_vocals2", "-vocals2", "(vocals2)", "_vocal2", "-vocal2", "(vocal2)", "_harmony",
// "-harmony", "(harmony)".
bool is_second_stem_name(std::string_view name);

}  // namespace orv::playback
