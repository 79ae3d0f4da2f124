#pragma once
// Turns on stage: starting the next one (or replaying the one in progress), resuming the turn a
// crash interrupted, completing one by hand, and playing a chosen request at once. What they
// share: handing a turn's song to the karaoke player, the break-music stop, the `song_playing`
// message, and completing the turn in progress.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_states.hpp"
#include "app/command_context.hpp"
#include "app/commands/line_view.hpp"
#include "app/commands/rotation_push.hpp"
#include "app/commands/song_files.hpp"
#include "app/commands/song_prefs.hpp"
#include "app/player_channel.hpp"
#include "core/events.hpp"
#include "core/time.hpp"
#include "rotation/line.hpp"

namespace orv::app {

// The break-music side as a turn start sees it. The DJ host registers its implementation in the
// shared states (`States::manage<BreakMusicHost>`) once its engine exists; until then (null) no
// break music plays and there is nothing to stop.
class BreakMusicHost {
 public:
  virtual ~BreakMusicHost() = default;
  // Either deck is playing, by the engine's latest state snapshot.
  virtual bool any_deck_playing() = 0;
  // Sets automix back to idle (publishing it), then fades the break music out over `fade_secs`
  // on a thread of its own and pauses both decks.
  virtual void stop_for_turn(double fade_secs) = 0;
};

bool is_break_music_playing(BreakMusicHost* host);
void stop_break_music_for_turn(BreakMusicHost* host, double fade_secs);

// "Audio thread unavailable: {}" with the channel's send error.
std::string audio_unavailable_error(const std::string& send_error);

// `song_playing` on each host link, the LAN link first.
void send_song_playing(LocalServerStateCell& server, const std::string& singer_name,
                       const std::string& song_title);

// The states of the turn commands, a state record (handler_states.hpp) taken with
// kTurnStateKeys.
struct TurnStates {
  LineShowState& show;
  LocalServerStateCell& server;
  AudioState& audio;
  SongFilesState& files;
  LibraryWatcherStateCell& watcher;
  DbStateCell& db;
  BreakTrackState& break_track;
  ResumableTurnState& resume;
  BreakMusicHost* break_music;

  static TurnStates from_states(LineShowState& show, LocalServerStateCell& server,
                                AudioState& audio, SongFilesState& files,
                                LibraryWatcherStateCell& watcher, DbStateCell& db,
                                BreakTrackState& break_track, ResumableTurnState& resume,
                                BreakMusicHost* break_music) {
    return TurnStates{show, server, audio, files, watcher, db, break_track, resume, break_music};
  }
};
inline constexpr std::string_view kTurnStateKeys[] = {"state",     "serverState",  "audio",
                                                      "songFiles", "watcherState", "dbState",
                                                      "btState",   "resumeState",  "breakMusic"};

// How a turn's song reaches the player.
struct TurnTrack {
  std::string path;  // resolved
  CompletedSongInfo info;
  float pitch = 0.0f;
  float tempo = 1.0f;
  double crossfade_secs = 0.0;
};

// Sends the song: with a crossfade and break music playing, the karaoke volume drops to 0, the
// song starts and fades in while the break music fades out; with `fade_out_playing_track`, a
// crossfade and a karaoke track playing, that track fades out on a thread before the song
// starts; otherwise one Play carries the crossfade. Then the break music stops for the turn. A
// failed send answers "Audio thread unavailable: {}" before the break music is touched.
std::expected<void, std::string> hand_track_to_player(BreakMusicHost* break_music,
                                                      AudioState& audio, const TurnTrack& track,
                                                      bool fade_out_playing_track);

// What a turn start reads outside the show: the song's file under the library folder, and the
// first singer's saved key and tempo for it. Read with the show's lock released; the start then
// goes on only when the inputs are still what the line decides.
struct TrackInputs {
  std::optional<show::SongFileInfo> file;
  std::optional<std::filesystem::path> library;
  std::optional<std::string> first_singer;  // none: no saved key and tempo apply

  friend bool operator==(const TrackInputs&, const TrackInputs&) = default;
};
struct TrackLookup {
  TrackInputs inputs;
  std::expected<std::string, std::string> resolved;  // the file to play, or the refusal
  SongPref pref;
};
// Resolves the file (it must exist) and looks up the saved key and tempo on a connection of its
// own. Takes no lock.
TrackLookup look_up_track(const std::filesystem::path& db_path, TrackInputs inputs);

// The answer when the line kept changing while a turn was being started.
inline constexpr const char* kLineMovedText =
    "The line changed while the turn was starting; try again";

// The track for a looked-up file (its `resolved` path must be set), with the crossfade seconds
// and who sings what. The caller holds the show's lock.
TurnTrack prepare_turn_track(TurnStates& s, const TrackLookup& lookup,
                             const std::vector<std::string>& singer_names, bool was_band);

// The stage names of the turn's performers in turn order (ids found nowhere are left out), and
// whether it is a band's turn (its group block in `slots` carries a band name).
std::vector<std::string> performer_names(const rotation::Line& line, const rotation::Turn& turn);
bool turn_is_band(const rotation::Line& line, const rotation::Turn& turn);

// Completes the turn in progress and records it: `song_completed` goes to the show servers (with
// empty texts when the song has no registered file, or not at all then when `only_with_file`),
// and the applause is reset. The caller holds the show's lock. Refusal: "no turn is in progress".
std::expected<void, std::string> complete_turn_in_progress(EventSink& events, show::LineShow& show,
                                                           SongFilesState& files,
                                                           LocalServerStateCell& server,
                                                           bool only_with_file, const Clock& clock);

// Starts the turn in progress again, or else the next turn. With `fresh_only` a turn already in
// progress is refused ("A turn is already in progress") and left playing: the automatic start
// after a completion asks so, since another console or client may have started the next singer.
std::expected<StartedTurnView, std::string> start_playing_body(EventSink& events, TurnStates& s,
                                                               bool fresh_only = false);
std::expected<StartedTurnView, std::string> resume_turn_body(EventSink& events, TurnStates& s);

}  // namespace orv::app
