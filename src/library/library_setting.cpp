#include "library/library_setting.hpp"

#include "catalog/host_tables.hpp"
#include "catalog/init.hpp"
#include "library/library_paths.hpp"

namespace orv::library {

std::optional<fs::path> current_library_root(Guarded<LibraryWatcherState>& watcher,
                                             Guarded<catalog::DbState>& db) {
  if (auto recorded = watcher.with([](LibraryWatcherState& s) { return s.library_path; })) {
    return recorded;
  }
  const fs::path db_path = db.with([](catalog::DbState& s) { return s.db_path; });
  return load_library_path(db_path);
}

std::optional<fs::path> load_library_path(const fs::path& db_path) {
  auto db = catalog::open_connection(db_path);
  if (!db) return std::nullopt;
  if (!catalog::init_catalog_db(*db)) return std::nullopt;
  auto value = read_library_path_setting(*db);
  if (!value || !*value) return std::nullopt;
  return fs::path(**value);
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
