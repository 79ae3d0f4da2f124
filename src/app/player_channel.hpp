#pragma once
// The application's side of the karaoke playback thread: the channel, the commands and
// `AudioState` come from the engine (playback/audio_state.hpp); here are the completion settings
// (`BreakTrackState`) and the volume fades that turn starts and the audio commands use.
//
// A fade runs on a thread of its own and acts only by sending commands on the channel; a shared
// fade generation lets a newer fade (or the operator's volume change) cut it short. The fade
// threads belong to the audio state's `sender_threads`, which stops and joins them when the show
// closes.
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "core/guarded.hpp"
#include "playback/audio_state.hpp"
#include "playback/player_commands.hpp"

namespace orv::app {

using playback::AudioState;
using playback::CompletedSongInfo;
using playback::kClosedChannelText;
using playback::PlayerChannel;
using playback::PlayerCommand;
using playback::PlayRequest;
using playback::send_player_command;
namespace player = playback::player;

// The published state says a track plays (a paused track does not count).
bool player_is_playing(AudioState& audio);
// The master volume last set.
float player_volume(AudioState& audio);

// Lowers the master volume from its present level to 0 over `secs` (30 steps on a half-cosine),
// then restores that level and plays `path` from its start without a crossfade. A newer fade or
// a volume change by the operator ends it early, with nothing more sent.
void spawn_fade_out_then_play(AudioState& audio, std::string path,
                              std::optional<CompletedSongInfo> song_info, float pitch, float tempo,
                              double secs);
// Lowers the master volume from its present level to 0 over `secs`, then sends Stop and the old
// level again (for whatever plays next). A newer fade or the operator's volume change ends it
// early, with nothing more sent.
void spawn_fade_out_then_stop(AudioState& audio, double secs);
// Raises the volume from 0 to `target` over `secs`; with `secs` not above 0, sets it at once.
void start_with_fade_in(AudioState& audio, float target, double secs);

enum class CompletionMode : std::uint8_t {
  Silence = 0,
  AutoCrossfadeBreak = 1,
  DelayThenAutoPlay = 2
};

// What happens between singers and how long fades last. Not saved: every start has these.
struct BreakTrackSettings {
  double auto_advance_delay_secs = 10.0;
  double crossfade_secs = 3.0;  // 0..30; 0 means no fade
  CompletionMode completion_mode = CompletionMode::Silence;
  // The host stopped the countdown that followed the line's completed turn of this count: until
  // another turn completes or one is started, an automatic start is refused, whichever console
  // asks for it.
  std::optional<std::uint64_t> auto_advance_held_at;
};
using BreakTrackState = Guarded<BreakTrackSettings>;

}  // namespace orv::app
