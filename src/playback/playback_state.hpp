#pragma once
// The karaoke player's published state and the four status cells that the session autosave
// reads besides the playback thread's other readers. Header only: the autosave uses it without
// the rest of the engine.
#include <cstdint>
#include <memory>
#include <string_view>

#include "core/guarded.hpp"

namespace orv::playback {

enum class PlaybackState : std::uint8_t { Stopped = 0, Playing = 1, Paused = 2 };

// "stopped", "playing", "paused".
constexpr std::string_view playback_state_text(PlaybackState state) {
  switch (state) {
    case PlaybackState::Playing:
      return "playing";
    case PlaybackState::Paused:
      return "paused";
    case PlaybackState::Stopped:
      break;
  }
  return "stopped";
}

// Shared by reference between the playback thread and its readers. Readers of several values
// take state, then position, pitch and tempo, in that order, one at a time.
struct PlayerStatusCells {
  std::shared_ptr<Guarded<PlaybackState>> state =
      std::make_shared<Guarded<PlaybackState>>(PlaybackState::Stopped);
  std::shared_ptr<Guarded<double>> position_secs = std::make_shared<Guarded<double>>(0.0);
  std::shared_ptr<Guarded<float>> pitch = std::make_shared<Guarded<float>>(0.0f);
  std::shared_ptr<Guarded<float>> tempo = std::make_shared<Guarded<float>>(1.0f);
};

}  // namespace orv::playback
