#pragma once
// How the rest of the application reaches the karaoke playback thread: the `PlayerCommand`
// messages, the bounded channel that carries them (256 waiting commands, first in first out, a
// sender waits while it is full), and `AudioState`, the shared cells the thread writes and the
// commands read. The playback thread is the channel's only receiver.
//
// Also here: the completion settings (`BreakTrackState`) and the two volume fades a turn start
// uses. A fade runs on a thread of its own and acts only by sending commands on the channel; a
// shared fade generation lets a newer fade (or the operator's volume change) cut it short.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/guarded.hpp"
#include "show/player_handles.hpp"

namespace orv::app {

// Who sang what; travels with a turn's track and is reported when it ends.
struct CompletedSongInfo {
  std::string artist;
  std::string title;
  std::vector<std::string> singer_names;
  bool was_band = false;

  friend bool operator==(const CompletedSongInfo&, const CompletedSongInfo&) = default;
};

struct PlayRequest {
  std::string path;
  std::optional<CompletedSongInfo> song_info;  // none for plays that are not a turn
  double crossfade_secs = 0.0;                 // above 0: cross over a playing track in that time
  float pitch = 0.0f;                          // semitones
  float tempo = 1.0f;                          // ratio
  bool skip_rotation = false;                  // true: the track's end leaves the line alone

  friend bool operator==(const PlayRequest&, const PlayRequest&) = default;
};

namespace player {
struct Play {
  PlayRequest request;
  friend bool operator==(const Play&, const Play&) = default;
};
struct Pause {
  friend bool operator==(const Pause&, const Pause&) = default;
};
struct Resume {
  friend bool operator==(const Resume&, const Resume&) = default;
};
struct Stop {
  friend bool operator==(const Stop&, const Stop&) = default;
};
struct SetVolume {
  float volume = 1.0f;
  friend bool operator==(const SetVolume&, const SetVolume&) = default;
};
struct SetVocalsVolume {
  float volume = 0.0f;
  friend bool operator==(const SetVocalsVolume&, const SetVocalsVolume&) = default;
};
struct SetVocals2Volume {
  float volume = 0.0f;
  friend bool operator==(const SetVocals2Volume&, const SetVocals2Volume&) = default;
};
struct SetPitch {
  float semitones = 0.0f;
  friend bool operator==(const SetPitch&, const SetPitch&) = default;
};
struct SetTempo {
  float ratio = 1.0f;
  friend bool operator==(const SetTempo&, const SetTempo&) = default;
};
struct Seek {
  double secs = 0.0;
  friend bool operator==(const Seek&, const Seek&) = default;
};
struct SetAutoAdvance {
  bool enabled = false;
  friend bool operator==(const SetAutoAdvance&, const SetAutoAdvance&) = default;
};
struct SetOutputDevice {
  std::optional<std::string> device;  // none: the system default
  friend bool operator==(const SetOutputDevice&, const SetOutputDevice&) = default;
};
}  // namespace player

// In this order: the alternative's index is the command's number.
using PlayerCommand =
    std::variant<player::Play, player::Pause, player::Resume, player::Stop, player::SetVolume,
                 player::SetVocalsVolume, player::SetVocals2Volume, player::SetPitch,
                 player::SetTempo, player::Seek, player::SetAutoAdvance, player::SetOutputDevice>;

// What a send answers once the playback thread has ended.
inline constexpr const char* kClosedChannelText = "sending on a closed channel";

class PlayerChannel {
 public:
  static constexpr std::size_t kCapacity = 256;

  explicit PlayerChannel(std::size_t capacity = kCapacity) : capacity_(capacity) {}

  // Posts one command, waiting while `capacity` commands wait. Fails with kClosedChannelText
  // once the receiver has gone (also for a sender that was waiting then).
  std::expected<void, std::string> send(PlayerCommand command);

  // The receiver's side: the oldest command, waiting up to `timeout` for one.
  std::optional<PlayerCommand> receive(std::chrono::milliseconds timeout = {});
  // Everything waiting now, oldest first.
  std::vector<PlayerCommand> drain();
  // The receiver is gone: every later send fails.
  void close();
  bool closed() const;
  std::size_t size() const;

 private:
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable not_full_;
  std::condition_variable not_empty_;
  std::deque<PlayerCommand> queue_;
  bool closed_ = false;
};

// The karaoke player's shared state. Every member is a cell of its own (shared with the
// playback thread and the fade threads), so no user ever holds two of its locks.
struct AudioState {
  std::shared_ptr<PlayerChannel> commands = std::make_shared<PlayerChannel>();
  // State, position, pitch and tempo; the session autosave reads the same cells.
  show::PlayerHandles player;
  std::shared_ptr<Guarded<float>> volume = std::make_shared<Guarded<float>>(1.0f);
  std::shared_ptr<std::atomic<std::uint64_t>> fade_generation =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  // The track now playing is outside the rotation (an audition): set from its play request,
  // cleared when playback stops. Starting a DJ deck stops such a track.
  std::shared_ptr<std::atomic<bool>> skip_rotation = std::make_shared<std::atomic<bool>>(false);
};

std::expected<void, std::string> send_player_command(AudioState& audio, PlayerCommand command);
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
};
using BreakTrackState = Guarded<BreakTrackSettings>;

}  // namespace orv::app
