// The pre-show check: copies of the show, the server state, the library folder and the
// database path, taken one lock at a time, then the probes and the rows on the blocking pool,
// so a sleeping drive never holds up the show.
#include "backup/preshow.hpp"

#include <fmt/format.h>

#include <memory>
#include <string>

#include "app/app_states.hpp"
#include "app/command_context.hpp"
#include "app/commands/backup.hpp"
#include "app/commands/library_frame.hpp"
#include "app/dj/dj_host.hpp"
#include "dj/engine/engine.hpp"
#include "library/library_setting.hpp"
#include "playback/player.hpp"
#include "server/local_server.hpp"
#include "show/tip_links.hpp"

namespace orv::app {

namespace {

// Words the duplicate rule for the check's report. Only the cooldown uses the minutes: a value of
// 30 reads "cooldown, 30 min", while the other two modes ignore it.
std::string duplicate_policy_text(const rotation::DuplicatePolicy& policy) {
  using Mode = rotation::DuplicatePolicy::Mode;
  switch (policy.mode) {
    case Mode::Off:
      return "off \u2014 repeats allowed";
    case Mode::SessionBan:
      return "once per night (session ban)";
    case Mode::Cooldown:
      // Leaves the switch for the shared return below, which also gives the function a result on
      // every path.
      break;
  }
  return fmt::format("cooldown, {} min", policy.minutes);
}

}  // namespace

void register_preshow_commands(CommandRegistry& registry) {
  registry.task(
      "run_preshow_check", "Pre-show check task failed: {}",
      {"state", "serverState", "dbState", "watcherState", "audioDevices", "djState"},
      [](CommandContext& c, LineShowState& show, LocalServerStateCell& server, DbStateCell& db,
         LibraryWatcherStateCell& watcher, AudioDevices* devices, DjHostState* dj) -> Result {
        // Decoded first, so a malformed argument fails the command before any state is locked.
        auto frontend = c.arg<backup::PreShowFrontendState>("frontend");

        backup::PreShowInputs in;
        {
          // The braces end this guard before the server state is locked; holding both would tie
          // the two locks to an order.
          auto s = show.lock();
          in.duplicate_policy = duplicate_policy_text(s->duplicate_policy);
          in.tip_links_configured = !show::tip_methods(s->tip_config).empty();
          in.kj_name = s->kj_name;
          // Only the number of blocked songs is kept, not the songs.
          in.blocked_songs = s->blocked_songs.size();
        }
        {
          auto s = server.lock();
          in.lan_server_running = s->server != nullptr;
          // A client that exists but has lost its connection, or has not made one yet, counts as
          // not connected.
          in.cloud_relay_connected = s->cloud_client && s->cloud_client->connected();
        }
        // Called with no guard held, since it is handed the cells themselves and not locked state.
        in.library_folder = library::current_library_root(watcher, db);
        in.db_path = db_path_of(db);
        in.frontend = std::move(frontend);

        std::shared_ptr<playback::output::AudioHost> karaoke_host, dj_host;
        if (devices) karaoke_host = devices->host;
        if (dj) dj_host = dj->audio_host();
        // The DJ side falls back to the karaoke host both when there is no DJ state and when that
        // state has no host.
        if (!dj_host) dj_host = karaoke_host;
        // With no host the probe stays unset, so the evaluation must test for it before calling.
        if (karaoke_host) {
          // Captures the shared pointer by value, which keeps the host alive while the pool lists
          // its devices, whatever happens to the state it came from.
          in.karaoke_devices = [karaoke_host] {
            return playback::list_karaoke_output_devices(*karaoke_host);
          };
        }
        if (dj_host) {
          in.dj_devices = [dj_host] { return dj::engine_output_devices(*dj_host); };
        }
        return c.blocking([&]() -> Result {
          return nlohmann::ordered_json(json::to_ordered_json(backup::evaluate_preshow_checks(in)));
        });
      });
}

}  // namespace orv::app
