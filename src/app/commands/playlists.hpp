#pragma once
// The deck playlist commands (playlists.cpp): dj_get_deck_playlist, dj_add_deck_track,
// dj_remove_deck_track, dj_remove_deck_tracks_by_path, dj_move_deck_track,
// dj_shuffle_deck_playlist; and the saved playlist commands (playlists_saved.cpp):
// dj_list_saved_playlists, dj_save_playlist_as, dj_load_saved_playlist,
// dj_delete_saved_playlist. All are task commands whose database work runs on the blocking pool
// with a connection of its own; the deck index is checked before any of it.
#include <cstdint>
#include <functional>

#include "app/app_states.hpp"
#include "app/command_registry.hpp"
#include "dj/playlists/deck_playlists.hpp"
#include "dj/playlists/list_rules.hpp"

namespace orv::app {

class CommandContext;

// The shuffle's seed; the system clock's nanoseconds unless a test fixes it.
using ShuffleSeed = std::function<std::uint64_t()>;

void register_deck_playlist_commands(CommandRegistry& registry,
                                     ShuffleSeed seed = dj::playlists::shuffle_seed_now);
void register_saved_playlist_commands(CommandRegistry& registry);
// Both of the above.
void register_playlist_commands(CommandRegistry& registry);

// What a playlist operation works with: the database path copied out of its state (whose lock
// is held only for the copy), the event sink, and the DJ background when one is published
// (`background` may be null).
dj::playlists::PlaylistEnv playlist_env(CommandContext& c, DbStateCell& db,
                                        DjBackgroundSlot* background);

}  // namespace orv::app
