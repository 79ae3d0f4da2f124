/*
 * Resolves a song path to the bytes and name the player needs, choosing by file extension. Zip
 * songs are passed on to their own loader, a loose MP3 is joined by the vocal and CD+G files found
 * beside it, and a video is loaded whole. Failures to read come back as errors, while an absent
 * companion is simply a null pointer.
 */
#include "playback/media.hpp"

#include <fmt/format.h>

#include <array>
#include <span>

#include "core/text.hpp"
#include "playback/media_io.hpp"

namespace orv::playback {
namespace {

// The text after the last dot of the file name; none for names without a dot, names whose only
// dot is their first character, and "..".
std::optional<std::string> extension_of(const std::string& file_name) {
  if (file_name == "..") return std::nullopt;
  auto dot = file_name.rfind('.');
  // "a.b.mp3" gives "mp3" and ".mp3" gives none, while "song." gives an empty extension, which is
  // not the same as none.
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return file_name.substr(dot + 1);
}

// Follows the same dot rules as extension_of, so a name without an extension is returned whole:
// ".mp3" stays ".mp3".
std::string stem_of(const std::string& file_name) {
  if (file_name == "..") return file_name;
  auto dot = file_name.rfind('.');
  if (dot == std::string::npos || dot == 0) return file_name;
  return file_name.substr(0, dot);
}

// The first companion found under any of the suffixes, read with the audio limit.
std::expected<SharedBytes, AudioError> read_first_companion(
    const std::optional<std::filesystem::path>& folder, const std::string& stem,
    std::span<const std::string_view> suffixes, std::uint64_t limit) {
  if (!folder) return SharedBytes{};
  // Suffix order is priority: the first file found wins and later names are not looked at. If that
  // file cannot be read, the error is returned rather than trying the next suffix.
  for (std::string_view suffix : suffixes) {
    auto found = find_companion_file(*folder, stem + std::string(suffix));
    if (!found) continue;
    auto bytes = read_capped_file(*found, limit);
    if (!bytes) return std::unexpected(bytes.error());
    return share_bytes(std::move(*bytes));
  }
  return SharedBytes{};
}

std::expected<SongMedia, AudioError> open_loose_mp3(const std::filesystem::path& path) {
  auto audio = read_capped_file(path, kAudioFileLimit);
  if (!audio) return std::unexpected(audio.error());

  SongMedia media;
  media.audio = share_bytes(std::move(*audio));
  std::string file_name = path.filename().string();
  media.name = is_valid_utf8(file_name) ? stem_of(file_name) : std::string();

  // Companions live in the song's folder (the working folder for a bare file name).
  std::optional<std::filesystem::path> folder = path.parent_path();
  if (folder->empty()) folder = std::filesystem::path(".");

  // For "Song.mp3" these look for "Song(vocals).mp3" first and "Song_vocals.mp3" second.
  static constexpr std::array<std::string_view, 2> kVocals = {"(vocals).mp3", "_vocals.mp3"};
  static constexpr std::array<std::string_view, 6> kVocals2 = {"(vocals2).mp3", "_vocals2.mp3",
                                                               "(vocal2).mp3",  "_vocal2.mp3",
                                                               "(harmony).mp3", "_harmony.mp3"};
  static constexpr std::array<std::string_view, 1> kCdg = {".cdg"};

  auto vocals = read_first_companion(folder, media.name, kVocals, kAudioFileLimit);
  if (!vocals) return std::unexpected(vocals.error());
  auto vocals2 = read_first_companion(folder, media.name, kVocals2, kAudioFileLimit);
  if (!vocals2) return std::unexpected(vocals2.error());
  auto cdg = read_first_companion(folder, media.name, kCdg, kCdgFileLimit);
  if (!cdg) return std::unexpected(cdg.error());

  media.vocals = std::move(*vocals);
  media.vocals2 = std::move(*vocals2);
  media.cdg = std::move(*cdg);
  // The flags are derived from the pointers after the moves, so they agree with whether a stem was
  // loaded.
  media.has_vocals = media.vocals != nullptr;
  media.has_vocals2 = media.vocals2 != nullptr;
  return media;
}

std::expected<SongMedia, AudioError> open_video(const std::filesystem::path& path,
                                                std::string ext) {
  auto bytes = read_whole_file(path);
  if (!bytes) return std::unexpected(bytes.error());
  SongMedia media;
  media.name = sanitize_utf8(stem_of(path.filename().string()));
  media.video_ext = std::move(ext);
  // The whole container is stored as the audio; open_song_audio sees video_ext and takes the audio
  // track out of it.
  media.audio = share_bytes(std::move(*bytes));
  return media;
}

}  // namespace

std::expected<SongMedia, AudioError> resolve_song_media(const std::filesystem::path& path) {
  auto raw_ext = extension_of(path.filename().string());
  std::string ext;
  // Lowercasing makes "Song.MP3" match "mp3". An extension that is missing or not valid UTF-8
  // leaves ext empty, which matches no branch and ends in the unsupported format error.
  if (raw_ext && is_valid_utf8(*raw_ext)) ext = lower_unicode(*raw_ext);

  if (ext == "zip") return open_zip_song(path);
  if (ext == "mp3") return open_loose_mp3(path);
  if (ext == "mp4" || ext == "mkv" || ext == "avi") return open_video(path, ext);
  return std::unexpected(AudioError::playback(fmt::format("Unsupported file format: {}", ext)));
}

}  // namespace orv::playback
