#pragma once
// The deck playlists and saved playlists as the operator's commands use them: each operation
// opens its own connection on the catalog file, reads and changes a deck's whole list in one
// write transaction, and after a successful write runs the after-change steps: queue the added
// files for analysis, announce "deck-playlist-updated" with the bare deck index, and let the DJ
// host refresh automix. Every operation blocks; callers run it on the blocking pool.
//
// Failures are the texts the operator sees: the database layer's message when the file cannot
// be opened, "Database error: {}" for any other database failure, and each operation's own.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "catalog/dj_stores.hpp"
#include "catalog/saved_playlists.hpp"
#include "core/events.hpp"
#include "dj/playlists/dj_background.hpp"

namespace orv::dj::playlists {

using catalog::DeckTrack;
using catalog::SavedPlaylistRow;

struct PlaylistEnv {
  std::filesystem::path db_path;
  EventSink* events = nullptr;               // none: nothing is announced
  std::shared_ptr<DjBackground> background;  // none until the DJ host publishes it
};

// One row of a deck's view: the entry and its file's cached tempo and key.
struct DeckPlaylistRow {
  DeckTrack track;
  std::optional<double> bpm;
  std::optional<std::string> key_camelot;

  bool operator==(const DeckPlaylistRow&) const = default;
};
// {"filepath","artist","title","format","bpm","key_camelot"}, absent values as null.
void to_json(nlohmann::ordered_json& j, const DeckPlaylistRow& row);

inline constexpr std::string_view kDeckPlaylistUpdated = "deck-playlist-updated";
inline constexpr std::string_view kIndexOutOfRange = "Index out of range";
inline constexpr std::string_view kEmptyPlaylistName = "Playlist name can't be empty";

// "invalid deck index: {} (must be 0 or 1)" for a deck of 2 or more.
std::expected<void, std::string> check_deck(std::uint8_t deck);
// The event, its payload the bare deck index.
void emit_deck_playlist_updated(EventSink* events, std::uint8_t deck);

// The view: queues the deck's unanalysed files, then each entry with its cached tempo and key
// (null where the cache has none or cannot be read). Announces nothing.
std::expected<std::vector<DeckPlaylistRow>, std::string> get_deck_playlist(const PlaylistEnv& env,
                                                                           std::uint8_t deck);
std::expected<void, std::string> add_deck_track(const PlaylistEnv& env, std::uint8_t deck,
                                                DeckTrack track,
                                                std::optional<std::uint64_t> position);
// "Index out of range" (nothing announced) when there is no entry at `index`.
std::expected<void, std::string> remove_deck_track(const PlaylistEnv& env, std::uint8_t deck,
                                                   std::uint64_t index);
// The number of entries removed.
std::expected<std::size_t, std::string> remove_deck_tracks_by_path(
    const PlaylistEnv& env, std::uint8_t deck, const std::vector<std::string>& filepaths);
std::expected<void, std::string> move_deck_track(const PlaylistEnv& env, std::uint8_t deck,
                                                 std::uint64_t from, std::uint64_t to);
std::expected<void, std::string> shuffle_deck_playlist(const PlaylistEnv& env, std::uint8_t deck,
                                                       std::uint64_t seed);

std::expected<std::vector<SavedPlaylistRow>, std::string> list_saved_playlists(
    const PlaylistEnv& env);
// The name is trimmed of Unicode white space first; "Playlist name can't be empty" when nothing
// is left (before the file is opened). The saved playlist's id.
std::expected<std::int64_t, std::string> save_playlist_as(const PlaylistEnv& env, std::uint8_t deck,
                                                          std::string_view name);
// Replaces the deck's playlist with the saved one; an id without tracks, or one that does not
// exist, empties it.
std::expected<void, std::string> load_saved_playlist(const PlaylistEnv& env, std::uint8_t deck,
                                                     std::int64_t playlist_id);
std::expected<void, std::string> delete_saved_playlist(const PlaylistEnv& env,
                                                       std::int64_t playlist_id);

}  // namespace orv::dj::playlists
