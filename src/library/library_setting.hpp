#pragma once
// The karaoke library folder: saved as the `library_path` setting, remembered with the running
// folder watcher, and resolved for every command that turns catalog paths into files.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "catalog/connection.hpp"
#include "core/guarded.hpp"
#include "library/folder_watcher.hpp"

namespace orv::library {

inline constexpr std::string_view kLibraryPathKey = "library_path";

// The shared state of the library commands (one instance, under one lock). The watcher runs
// exactly while `watcher` is present; dropping it stops the watcher and its threads.
struct LibraryWatcherState {
  std::unique_ptr<FolderWatcher> watcher;
  // The folder the current watcher was started on or the last scan recorded; at start-up the
  // saved folder, also when its watcher failed to start.
  std::optional<std::filesystem::path> library_path;
  // Start-up's watcher on the saved folder is being set up off the start-up path (a walk of the
  // whole library). It counts as running meanwhile; any change of the watcher or the folder
  // clears it, and a cleared start puts no watcher in place.
  bool starting = false;

  // The saved setting as this program last read or wrote it, so that looking it up costs no
  // catalog connection. Not known before the first lookup, nor after a change of it that may
  // have failed halfway: the next lookup reads it from the catalog again. Whatever saves the
  // setting or may have changed it says so here.
  void saved_folder_is(std::optional<std::filesystem::path> folder) {
    saved_folder = std::move(folder);
    saved_known = true;
    ++saved_changes;
  }
  void saved_folder_unknown() {
    saved_known = false;
    ++saved_changes;
  }
  std::optional<std::filesystem::path> saved_folder;
  bool saved_known = false;
  std::uint64_t saved_changes = 0;  // a lookup that read the catalog keeps what it read only
                                    // when nothing changed the setting meanwhile
};

// The recorded folder when there is one, else the saved setting: as known, else read from the
// catalog on a connection of its own (and then known). The two locks are taken one after the
// other, never together.
std::optional<std::filesystem::path> current_library_root(Guarded<LibraryWatcherState>& watcher,
                                                          Guarded<catalog::DbState>& db);

// The saved folder, read on a connection of its own; every failure reads as none.
std::optional<std::filesystem::path> load_library_path(const std::filesystem::path& db_path);
// The same, with the failure's text.
std::expected<std::optional<std::filesystem::path>, std::string> read_library_path(
    const std::filesystem::path& db_path);

// The setting on an open connection (the settings table is created when missing).
std::expected<std::optional<std::string>, std::string> read_library_path_setting(
    catalog::Connection& db);
// Saves the folder's text (ill-formed bytes replaced; separators and case as they stand).
std::expected<void, std::string> save_library_path_setting(catalog::Connection& db,
                                                           const std::filesystem::path& folder);

}  // namespace orv::library
