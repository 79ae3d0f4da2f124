/*
 * Finds, reads and saves the library folder. A lookup goes through the shared in-memory state
 * first and opens the catalog only when that state holds neither a recorded folder nor a known
 * setting; what it then reads is put back for the next lookup. The readers are layered: the ones
 * taking a database path open and initialise a connection, and the setting functions make sure the
 * settings table exists before they touch it.
 */
#include "library/library_setting.hpp"

#include "catalog/host_tables.hpp"
#include "catalog/init.hpp"
#include "library/library_paths.hpp"

namespace orv::library {

std::optional<fs::path> current_library_root(Guarded<LibraryWatcherState>& watcher,
                                             Guarded<catalog::DbState>& db) {
  std::uint64_t changes = 0;
  {
    auto state = watcher.lock();
    if (state->library_path) return state->library_path;
    // Known does not mean present: when the catalog is known to hold no folder, this returns
    // nullopt without another read.
    if (state->saved_known) return state->saved_folder;
    changes = state->saved_changes;
  }
  const fs::path db_path = db.with([](catalog::DbState& s) { return s.db_path; });
  auto read = read_library_path(db_path);
  if (!read) return std::nullopt;  // read again next time
  {
    auto state = watcher.lock();
    // If a save raised the count from 4 to 5 during the read, this caller still gets the value it
    // read, but the newer remembered one stays.
    if (state->saved_changes == changes) state->saved_folder_is(*read);
  }
  return *read;
}

std::expected<std::optional<fs::path>, std::string> read_library_path(const fs::path& db_path) {
  auto db = catalog::open_connection(db_path);
  if (!db) return std::unexpected(std::move(db.error().message));
  if (auto init = catalog::init_catalog_db(*db); !init)
    return std::unexpected(catalog::display(init.error()));
  auto value = read_library_path_setting(*db);
  if (!value) return std::unexpected(std::move(value.error()));
  const auto& text = *value;
  // A setting that was never saved is a success without a folder, distinct from a failed read.
  if (!text) return std::nullopt;
  return fs::path(*text);
}

std::optional<fs::path> load_library_path(const fs::path& db_path) {
  auto read = read_library_path(db_path);
  if (!read) return std::nullopt;
  return *read;
}

std::expected<std::optional<std::string>, std::string> read_library_path_setting(
    catalog::Connection& db) {
  if (auto r = catalog::ensure_app_settings_table(db); !r) return std::unexpected(r.error());
  return catalog::read_app_setting(db, kLibraryPathKey);
}

std::expected<void, std::string> save_library_path_setting(catalog::Connection& db,
                                                           const fs::path& folder) {
  if (auto r = catalog::ensure_app_settings_table(db); !r) return r;
  return catalog::write_app_setting(db, kLibraryPathKey, path_text(folder));
}

}  // namespace orv::library
