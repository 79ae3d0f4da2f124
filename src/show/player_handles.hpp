#pragma once
// The pieces of the karaoke player's and the DJ host's state that the autosave reads. The
// player and the DJ host write them; here they are only declared, each value behind its own
// lock so a reader never waits for more than one value at a time.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/guarded.hpp"

namespace orv::show {

enum class PlaybackState : std::uint8_t { Stopped = 0, Playing = 1, Paused = 2 };

// Shared by reference between the playback thread and its readers. Readers of several values
// take state, then position, pitch and tempo, in that order.
struct PlayerHandles {
  std::shared_ptr<Guarded<PlaybackState>> state =
      std::make_shared<Guarded<PlaybackState>>(PlaybackState::Stopped);
  std::shared_ptr<Guarded<double>> position_secs = std::make_shared<Guarded<double>>(0.0);
  std::shared_ptr<Guarded<float>> pitch = std::make_shared<Guarded<float>>(0.0f);
  std::shared_ptr<Guarded<float>> tempo = std::make_shared<Guarded<float>>(1.0f);
};

// The first deck's track path, then the second's; none for an empty deck.
using DeckPaths = std::array<std::optional<std::string>, 2>;

struct DeckPathSlots {
  // Set when a track is loaded on a deck, cleared when the DJ engine stops.
  Guarded<DeckPaths> loaded;
  // The decks of the restored session, until the interface takes them.
  Guarded<std::optional<DeckPaths>> restored;

  // The restored paths, once.
  std::optional<DeckPaths> take_restored() {
    auto slot = restored.lock();
    return std::exchange(*slot, std::nullopt);
  }
};

}  // namespace orv::show
