/*
 * Hands the shared pointers gathered in AppStates to the registry, so that command handlers and
 * background threads find the same objects by type.
 */
#include "app/app_states.hpp"

#include "app/dj/dj_host.hpp"
#include "app/history_health.hpp"
#include "app/identify_job.hpp"
#include "app/states.hpp"
#include "dj/playlists/dj_background.hpp"
#include "server/local_server.hpp"

namespace orv::app {

// States are told apart by type alone, so a second member of one type, say another
// Guarded<show::LineShow>, would lose to the first. save_health, player and decks get no manage
// line, so this call does not register them.
void register_app_states(States& registry, const AppStates& s) {
  registry.manage(s.reserved);
  registry.manage(s.active_gig);
  registry.manage(s.db);
  registry.manage(s.searches);
  registry.manage(s.history_writes);
  registry.manage(s.library_watcher);
  registry.manage(s.local_server);
  registry.manage(s.show);
  registry.manage(s.song_files);
  registry.manage(s.pending_requests);
  registry.manage(s.generation);
  registry.manage(s.resumable_turn);
  registry.manage(s.recovery_note);
  registry.manage(s.session_file);
  registry.manage(s.history_health);
  registry.manage(s.audio);
  registry.manage(s.break_track);
  registry.manage(s.dj_background);
  registry.manage(s.identify);
  registry.manage(s.dj);
  registry.manage(s.audio_devices);
  registry.manage(s.preview);
  registry.manage(s.windows);
  registry.manage(s.own_files);
}

}  // namespace orv::app
