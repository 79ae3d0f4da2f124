#pragma once
// How the rest of the application reaches the karaoke playback thread: the `PlayerCommand`
// messages, the records a Play carries, and the channel that carries them (first in first out,
// any number of senders, the playback thread its one receiver).
//
// A send never waits, so no sender (which may hold the show's lock on the thread that delivers
// the operator's commands) can be stuck behind a player that is busy or gone; and a send is
// never refused while the thread runs. The setters (volume, the two vocal volumes, key, tempo
// and seek) fold: the newest value of a kind replaces the waiting one, in order with the
// commands around it, so a slider dragged while a file loads or a seek decodes keeps one command
// of its kind waiting. Play, Pause, Resume, Stop, auto-advance and the device switch always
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

// Which commands fold, and what a Stop makes pointless (see command_channel.hpp).
struct PlayerFolding {
  static constexpr bool kBounded = false;
  static int setter_kind(const PlayerCommand& command) {
    if (std::holds_alternative<player::SetVolume>(command) ||
        std::holds_alternative<player::SetVocalsVolume>(command) ||
        std::holds_alternative<player::SetVocals2Volume>(command) ||
        std::holds_alternative<player::SetPitch>(command) ||
        std::holds_alternative<player::SetTempo>(command) ||
        std::holds_alternative<player::Seek>(command))
      return static_cast<int>(command.index());
    return -1;
  }
  // A seek only moves the loaded song, which a Stop or a device switch unloads. The values of
  // the other setters outlive the song and stay.
  static bool supersedes(const PlayerCommand& newer, const PlayerCommand& older) {
    const bool unloads = std::holds_alternative<player::Stop>(newer) ||
                         std::holds_alternative<player::SetOutputDevice>(newer);
    return unloads && std::holds_alternative<player::Seek>(older);
  }
};

// The karaoke playback thread's channel. Folding keeps it small, so it has no bound of its own
// and only a closed channel refuses.
class PlayerChannel final : public CommandChannel<PlayerCommand, PlayerFolding> {
 public:
  PlayerChannel() : CommandChannel(std::string()) {}
};

}  // namespace orv::playback
