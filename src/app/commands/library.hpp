#pragma once
// The library maintenance commands: the library folder, its scan, watcher and relink; catalog
// search, counts and overview figures; version groups and the brand priority list; metadata
// edits, artist spellings and file renames; near and exact duplicates; the audit, quarantine
// and loose-file clean-up; removing songs and clearing the catalog; the songbook; and browsing
// and searching the break-music folder.
#include "app/command_registry.hpp"

namespace orv::app {

void register_library_commands(CommandRegistry& registry);

}  // namespace orv::app
