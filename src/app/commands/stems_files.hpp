#pragma once
// The stem service's file commands: track records (nb_set_track_meta, nb_track_meta), held and
// library zips (nb_local_state, nb_pending_path, nb_preview_main, nb_pending_discard,
// nb_pending_add_to_library) and downloads (nb_cloud_download, nb_cloud_save). All are task
// commands; their retitles run as detached work on the blocking pool.
#include "app/command_registry.hpp"

namespace orv::app {

void register_stems_file_commands(CommandRegistry& registry);

}  // namespace orv::app
