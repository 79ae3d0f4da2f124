#pragma once
// `AudioState`: everything the karaoke playback thread shares with the rest of the application.
// The thread writes it; the turn commands, the audio commands, the fades, the state publisher and
// the video scheme read it (a few write what is theirs: the fade generation, the last CD+G
// frame). Every member is guarded on its own (a lock or an atomic), no user ever holds two of its
// locks at once, and readers may see members written at different ticks.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/guarded.hpp"
#include "core/thread_group.hpp"
#include "playback/cdg_player.hpp"
#include "playback/meter.hpp"
#include "playback/playback_state.hpp"
#include "playback/player_commands.hpp"

namespace orv::playback {

// The video file being played and the number of the video start that made it current; the
// number changes with every video started, so a window can tell a new video from the old one.
struct CurrentVideo {
  std::optional<std::string> path;
  std::uint64_t generation = 0;
};

struct AudioState {
  std::shared_ptr<PlayerChannel> commands = std::make_shared<PlayerChannel>();
  // State, position, pitch and tempo; the session autosave reads the same cells.
  PlayerStatusCells player;
  Guarded<std::pair<float, float>> levels{0.0f, 0.0f};  // rms, peak
  Guarded<std::array<float, kMeterBands>> level_bands{};
  std::shared_ptr<Guarded<float>> volume = std::make_shared<Guarded<float>>(1.0f);
  Guarded<float> vocals_volume{0.0f};
  Guarded<float> vocals2_volume{0.0f};
  std::atomic<bool> is_finished{true};
  std::atomic<bool> has_cdg{false};
  std::atomic<bool> has_vocals{false};
  std::atomic<bool> has_vocals2{false};
  Guarded<double> cdg_duration{0.0};
  // Lock order: `cdg_player`, then `last_cdg_frame` (their lock ranks check it).
  Guarded<std::optional<CdgPlayer>> cdg_player{ranked(lock_rank::kCdgPlayer)};
  std::atomic<bool> auto_advance{false};
  std::atomic<bool> song_completed{false};
  Guarded<std::optional<std::string>> last_cdg_frame{ranked(lock_rank::kLastCdgFrame)};
  Guarded<std::optional<std::string>> last_error;
  std::atomic<bool> skip_rotation{false};
  // Raised by every fade start and by the operator's volume change; see the fades.
  std::shared_ptr<std::atomic<std::uint64_t>> fade_generation =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  Guarded<CurrentVideo> current_video;
  // Blocks of the karaoke output played as silence because rendering them failed, since start-up.
  std::atomic<std::uint64_t> silenced_blocks{0};
  // The threads that act only by sending on `commands` (the volume fades). Whoever ends the
  // show stops and joins them.
  std::shared_ptr<ThreadGroup> sender_threads = std::make_shared<ThreadGroup>();
};

// Posts one command to the playback thread; see PlayerChannel::send.
inline std::expected<void, std::string> send_player_command(AudioState& audio,
                                                            PlayerCommand command) {
  return audio.commands->send(std::move(command));
}

}  // namespace orv::playback
