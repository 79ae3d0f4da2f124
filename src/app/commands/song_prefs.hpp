#pragma once
// Each singer's key and tempo for a song, kept in `singer_song_prefs` of the application
// database: the commands that read and save one pair, and the lookup a turn start makes.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "catalog/connection.hpp"

namespace orv::app {

struct SongPref {
  float pitch = 0.0f;  // semitones
  float tempo = 1.0f;  // ratio

  friend bool operator==(const SongPref&, const SongPref&) = default;
};

// The stored pair for (singer, artist, title), the three trimmed and compared without regard
// to case; none when nothing is stored.
std::expected<std::optional<SongPref>, std::string> read_song_pref(catalog::Connection& db,
                                                                   std::string_view singer,
                                                                   std::string_view artist,
                                                                   std::string_view title);

// Stores the pair, or deletes the row when it is the neutral setting (no key shift, tempo 1
// within single-precision epsilon).
std::expected<void, std::string> write_song_pref(catalog::Connection& db, std::string_view singer,
                                                 std::string_view artist, std::string_view title,
                                                 SongPref pref);

// The pair for a turn start, on a connection of its own: the stored one, else (0, 1). A failure
// also gives (0, 1), with "Song pref lookup failed: {}" on stderr.
SongPref load_singer_song_pref(const std::filesystem::path& db_path, std::string_view singer,
                               std::string_view artist, std::string_view title);

}  // namespace orv::app
