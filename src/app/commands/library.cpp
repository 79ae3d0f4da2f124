/*
 * Registers the library commands by calling one registrar per group, from search to break music.
 * The registrars are given nothing but the registry, and a new group needs its own call here to be
 * registered along with the others.
 */
#include "app/commands/library.hpp"

#include "app/commands/library_parts.hpp"

namespace orv::app {

void register_library_commands(CommandRegistry& registry) {
  register_library_search_commands(registry);
  register_library_folder_commands(registry);
  register_library_overview_commands(registry);
  register_library_version_commands(registry);
  register_library_brand_commands(registry);
  register_library_metadata_commands(registry);
  register_library_artist_commands(registry);
  register_library_rename_commands(registry);
  register_library_duplicate_commands(registry);
  register_library_quarantine_commands(registry);
  register_library_cleanup_commands(registry);
  register_library_removal_commands(registry);
  register_library_songbook_commands(registry);
  register_break_music_commands(registry);
}

}  // namespace orv::app
