/*
 * Fills the command registry area by area, then holds the result against the two lists of declared
 * effects. The registration calls return nothing, so what the registry turned down is collected
 * afterwards through refusals(), and the mismatches found here join the same list of faults. An
 * empty list means success; otherwise the caller gets one text with the faults joined by "; ", so
 * several mistakes show up in a single run.
 */
#include "app/commands/command_table.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <vector>

#include "app/commands/audio.hpp"
#include "app/commands/backup.hpp"
#include "app/commands/command_effects.hpp"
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
  // Read after the last register call: taken earlier, it would miss the refusals of the areas
  // still to come.
  std::vector<std::string> faults = registry.refusals();
  std::vector<std::string_view> declared;
  for (const auto& names : {commands_changing_data(), commands_leaving_data()}) {
    for (std::string_view name : names) {
      declared.push_back(name);
      if (registry.find(name) == nullptr) {
        faults.push_back(
            fmt::format("the command \"{}\" has its effect declared but is not registered", name));
      }
    }
  }
  // Sorting puts equal names side by side, so one pass finds a name repeated within a list as well
  // as one present in both.
  std::sort(declared.begin(), declared.end());
  // The search resumes one place after the first of the pair, so a name declared three times is
  // reported twice, for places 0-1 and 1-2.
  for (auto it = std::adjacent_find(declared.begin(), declared.end()); it != declared.end();
       it = std::adjacent_find(it + 1, declared.end())) {
    faults.push_back(fmt::format("the command \"{}\" has its effect declared twice", *it));
  }
  if (!faults.empty()) {
    return std::unexpected(fmt::format("the command table is broken: {}", fmt::join(faults, "; ")));
  }
  return {};
}

}  // namespace orv::app
