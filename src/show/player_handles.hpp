#pragma once
// The pieces of the karaoke player's and the DJ host's state that the autosave reads. The
// player and the DJ host write them; here they are only declared, each value behind its own
// lock so a reader never waits for more than one value at a time.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/guarded.hpp"
#include "playback/playback_state.hpp"

namespace orv::show {

using PlaybackState = playback::PlaybackState;
// The player's state, position, pitch and tempo cells (see playback/playback_state.hpp).
using PlayerHandles = playback::PlayerStatusCells;

// The first deck's track path, then the second's; none for an empty deck.
using DeckPaths = std::array<std::optional<std::string>, 2>;

struct DeckPathSlots {
  // Set when a track is loaded on a deck, cleared when the DJ engine stops.
  Guarded<DeckPaths> loaded;
  // The decks of the restored session, until the interface takes them.
  Guarded<std::optional<DeckPaths>> restored;
};

}  // namespace orv::show
