#pragma once
// The names of the application's shared states. Each state is registered once, by type, in the
// `States` registry (states.hpp); a command's handler takes one as a parameter
// (`LineShowState& show`, handler_states.hpp) and a background thread keeps the same object
// through `States::shared<T>()`.
//
// A lock-guarded value is a `Guarded<T>`; a shared counter or a record with its own locks is
// registered as itself. The setup routine creates every state in `AppStates`, hands the same
// objects to the threads it starts, and registers them with `register_app_states`.
//
// To add a state:
//   1. give it an alias below and a member in `AppStates`;
//   2. add one `manage` line in `register_app_states` (app_states.cpp), in its place of the order;
//   3. create it where the setup routine (setup.cpp) creates its neighbours;
//   4. when the end of the show must do something with it (stop a server, say), add a close step
//      there with `RunningApp::add_close_step`.
#include <memory>
#include <optional>
#include <string>

#include "app/player_channel.hpp"
#include "catalog/connection.hpp"
#include "catalog/group_commit.hpp"
#include "catalog/search_connection.hpp"
#include "core/guarded.hpp"
#include "core/shell/window_host.hpp"
#include "core/write_destination.hpp"
#include "library/library_setting.hpp"
#include "playback/output/audio_host.hpp"
#include "playback/preview_player.hpp"
#include "show/player_handles.hpp"
#include "show/reserved_names.hpp"
#include "show/session_file.hpp"
#include "show/session_states.hpp"
#include "show/show_state.hpp"

namespace orv::server {
struct LocalServerState;
}
namespace orv::dj {
class DjBackground;  // dj/playlists/dj_background.hpp
}
namespace orv::show {
class SaveHealth;  // show/save_health.hpp
}

namespace orv::app {

class States;
class DjHostState;
class HistoryHealth;      // app/history_health.hpp
struct IdentifyJobState;  // app/identify_job.hpp

// The gig whose blocklists apply; none means the gig id "default".
struct ActiveGig {
  std::optional<std::string> gig_id;
  std::optional<std::string> label;
};

using ReservedNamesState = Guarded<show::ReservedNames>;
using ActiveGigState = Guarded<ActiveGig>;
using DbStateCell = Guarded<catalog::DbState>;
using LibraryWatcherStateCell = Guarded<library::LibraryWatcherState>;
// The running local server and the two host links; see server/local_server.hpp.
using LocalServerStateCell = Guarded<server::LocalServerState>;
using LineShowState = Guarded<show::LineShow>;
using SongFilesState = Guarded<show::SongFiles>;
using PendingRequestsState = Guarded<show::PendingRequests>;
using SessionGenerationState = show::SessionGeneration;
using ResumableTurnState = Guarded<std::optional<show::ResumableTurn>>;
using SessionRecoveryNoteState = show::SessionRecoveryNote;
// The session file on disk: the autosave writes it, a show reset deletes it.
using SessionFileState = show::SessionFile;
// The DJ host's background context (analysis queue, automix runner) as deck playlists and
// identification see it: empty until the DJ host publishes it.
using DjBackgroundSlot = Guarded<std::shared_ptr<dj::DjBackground>>;

// The machine's audio output devices: PortAudio, or the null device without a sound card.
struct AudioDevices {
  std::shared_ptr<playback::output::AudioHost> host;
};
// The windows the core may place (the desktop's); none when the console runs headless.
struct WindowLayer {
  shell::desktop::WindowHost* host = nullptr;
};
using PreviewPlayerState = playback::PreviewPlayer;
// The program's own files, which no command writes over (app/data_folder.hpp's
// own_data_files; core/write_destination.hpp). Built once at start-up, read-only after.
using OwnFilesState = OwnFiles;

struct AppStates {
  std::shared_ptr<ReservedNamesState> reserved;
  std::shared_ptr<ActiveGigState> active_gig;
  std::shared_ptr<DbStateCell> db;
  // The catalog's search connections kept between searches, for the operator's search and the
  // singers' search over the show links alike (it has its own lock).
  std::shared_ptr<catalog::SearchConnections> searches;
  // The night's history writes into the catalog, batched on a connection of their own so that a
  // burst of line changes costs one flush, and never stands in the way of a search.
  std::shared_ptr<catalog::GroupCommit> history_writes;
  std::shared_ptr<LibraryWatcherStateCell> library_watcher;
  std::shared_ptr<LocalServerStateCell> local_server;
  std::shared_ptr<LineShowState> show;
  std::shared_ptr<SongFilesState> song_files;
  std::shared_ptr<PendingRequestsState> pending_requests;
  std::shared_ptr<SessionGenerationState> generation;
  std::shared_ptr<ResumableTurnState> resumable_turn;
  std::shared_ptr<SessionRecoveryNoteState> recovery_note;
  std::shared_ptr<SessionFileState> session_file;
  // Tells the operator when the session file cannot be written, and when it can again; and
  // the same of the night's history in the catalog.
  std::shared_ptr<show::SaveHealth> save_health;
  std::shared_ptr<HistoryHealth> history_health;
  // The karaoke player's channel and cells (its status cells are `player`'s) and the settings
  // of what happens between singers.
  std::shared_ptr<AudioState> audio;
  std::shared_ptr<BreakTrackState> break_track;
  std::shared_ptr<DjBackgroundSlot> dj_background;
  std::shared_ptr<IdentifyJobState> identify;
  // The DJ engine and everything around it (dj/dj_host.hpp).
  std::shared_ptr<DjHostState> dj;
  // The output devices, the preview player and the windows it places.
  std::shared_ptr<AudioDevices> audio_devices;
  std::shared_ptr<PreviewPlayerState> preview;
  std::shared_ptr<WindowLayer> windows;
  std::shared_ptr<OwnFilesState> own_files;

  // Shared with the autosave but not registered on their own: the karaoke player's status (the
  // same cells as `audio->player`) and the decks' tracks, loaded and restored (they join the DJ
  // host's state).
  std::shared_ptr<show::PlayerHandles> player;
  std::shared_ptr<show::DeckPathSlots> decks;
};

// Registers every state of `states`, in the fixed order. A state already registered keeps its
// first value.
void register_app_states(States& registry, const AppStates& states);

}  // namespace orv::app
