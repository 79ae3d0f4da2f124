/*
 * Declares the functions that add the library commands to a registry, group by group, so that the
 * caller needs no header for each group.
 */
#pragma once
// The registrars behind `register_library_commands`, one per concern.
#include "app/command_registry.hpp"

namespace orv::app {

void register_library_search_commands(CommandRegistry& registry);
void register_library_folder_commands(CommandRegistry& registry);
void register_library_overview_commands(CommandRegistry& registry);
void register_library_version_commands(CommandRegistry& registry);
void register_library_brand_commands(CommandRegistry& registry);
void register_library_metadata_commands(CommandRegistry& registry);
void register_library_artist_commands(CommandRegistry& registry);
void register_library_rename_commands(CommandRegistry& registry);
void register_library_duplicate_commands(CommandRegistry& registry);
void register_library_quarantine_commands(CommandRegistry& registry);
void register_library_cleanup_commands(CommandRegistry& registry);
// These commands drop catalog rows and leave the files where they are, whereas quarantine_song_cmd
// moves the file first and then deletes its row.
void register_library_removal_commands(CommandRegistry& registry);
void register_library_songbook_commands(CommandRegistry& registry);
void register_break_music_commands(CommandRegistry& registry);

}  // namespace orv::app
