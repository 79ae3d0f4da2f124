#pragma once
// How the rest of the application reaches the karaoke playback thread: the `PlayerCommand`
// messages, the records a Play carries, and the channel that carries them (first in first out,
// any number of senders, the playback thread its one receiver).
//
// A send never waits, so no sender (which may hold the show's lock on the thread that delivers
// the operator's commands) can be stuck behind a player that is busy or gone; and a send is
// never refused while the thread runs. The setters (volume, the two vocal volumes, key, tempo,
// auto-advance and seek) fold: the newest value of a kind replaces or drops the waiting one
// where nothing between depends on it, so a slider dragged while a file loads or a seek decodes
// keeps one command of its kind waiting. Play, Pause, Resume, Stop and the device switch always
// queue; a Stop drops the seeks still waiting, which it would undo anyway.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "playback/command_channel.hpp"

namespace orv::playback {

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

// How a new command folds into the waiting ones (see command_channel.hpp). Only what the
// playback thread would have overwritten before anyone heard it goes:
// - a volume, vocal volume, key or tempo takes the place of the waiting one of its kind, passing
//   the other setters; Play, Pause, Resume, Stop and a device switch stand between (a Play starts
//   its song at the volumes and key it finds, a Pause restores the master volume, and a key
//   changed while paused waits for the next seek);
// - auto-advance is only a flag that nothing on the thread reads: it takes the place of the
//   waiting one wherever it stands;
// - a seek builds the song afresh at its position and leaves it playing, whatever came before it
//   since the song was loaded, so it drops the waiting seeks back to the last Play, Stop or device
//   switch and queues in its own place, after the Pauses and Resumes it must follow;
// - a Stop or a device switch unloads the song, so the seeks still waiting go; every other value
//   outlives the song and stays.
struct PlayerFolding {
  static constexpr bool kBounded = false;
  template <typename C>
  static bool is(const PlayerCommand& command) {
    return std::holds_alternative<C>(command);
  }
  // Play, Pause, Resume, Stop and the device switch.
  static bool must_happen(const PlayerCommand& command) {
    return is<player::Play>(command) || is<player::Pause>(command) || is<player::Resume>(command) ||
           is<player::Stop>(command) || is<player::SetOutputDevice>(command);
  }
  static bool changes_song(const PlayerCommand& command) {
    return is<player::Play>(command) || is<player::Stop>(command) ||
           is<player::SetOutputDevice>(command);
  }
  static Fold fold(const PlayerCommand& newer, const PlayerCommand& older) {
    if (is<player::Seek>(newer)) {
      if (is<player::Seek>(older)) return Fold::Drop;
      return changes_song(older) ? Fold::Barrier : Fold::Pass;
    }
    if (is<player::Stop>(newer) || is<player::SetOutputDevice>(newer))
      return is<player::Seek>(older) ? Fold::Drop : Fold::Pass;
    if (must_happen(newer)) return Fold::Barrier;
    if (newer.index() == older.index()) return Fold::Replace;
    if (is<player::SetAutoAdvance>(newer)) return Fold::Pass;
    return must_happen(older) ? Fold::Barrier : Fold::Pass;
  }
};

// The karaoke playback thread's channel. Folding keeps it small, so it has no bound of its own
// and only a closed channel refuses.
class PlayerChannel final : public CommandChannel<PlayerCommand, PlayerFolding> {
 public:
  PlayerChannel() : CommandChannel(std::string()) {}
};

}  // namespace orv::playback
