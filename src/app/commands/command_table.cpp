#include "app/commands/command_table.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <vector>

#include "app/commands/audio.hpp"
#include "app/commands/backup.hpp"
#include "app/commands/dj.hpp"
#include "app/commands/dj_profile_tokens.hpp"
#include "app/commands/history.hpp"
#include "app/commands/identify.hpp"
#include "app/commands/library.hpp"
#include "app/commands/midi.hpp"
#include "app/commands/playlists.hpp"
#include "app/commands/report.hpp"
#include "app/commands/requests.hpp"
#include "app/commands/server.hpp"
#include "app/commands/session_note.hpp"
#include "app/commands/settings.hpp"
#include "app/commands/singers.hpp"
#include "app/commands/stems.hpp"
#include "app/commands/stems_files.hpp"
#include "app/commands/updates.hpp"
#include "app/commands/windows.hpp"

namespace orv::app {

std::expected<void, std::string> register_commands(CommandRegistry& registry,
                                                   const CommandTableOptions& options) {
  register_settings_commands(registry);
  register_session_note_commands(registry);
  register_singer_commands(registry);
  register_request_commands(registry);
  HostCommandOptions host;
  host.resource_dir = options.resource_dir;
  register_host_commands(registry, host);
  register_playback_commands(registry);
  register_window_commands(registry);
  register_library_commands(registry);
  register_dj_commands(registry);
  register_history_commands(registry);
  register_report_commands(registry);
  register_playlist_commands(registry);
  register_identify_commands(registry);
  register_stems_commands(registry);
  register_backup_commands(registry);
  register_preshow_commands(registry);
  register_midi_commands(registry);
  register_dj_profile_token_commands(registry);
  register_update_commands(registry);
  register_stems_file_commands(registry);
  std::vector<std::string> faults = registry.refusals();
  for (std::string_view name : kShowChangingCommands) {
    if (!registry.mark_show_changing(name)) {
      faults.push_back(fmt::format("the show-changing command \"{}\" is not registered", name));
    }
  }
  if (!faults.empty()) {
    return std::unexpected(fmt::format("the command table is broken: {}", fmt::join(faults, "; ")));
  }
  return {};
}

}  // namespace orv::app
