/*
 * Gives the library commands their shared steps: copying the database path, finding the folder,
 * opening a connection, wording catalog errors and turning stored paths into file locations. It
 * also carries changes to song files into two maps, the registry first and then the copy in the
 * song label cache, each under its own lock.
 */
#include "app/commands/library_frame.hpp"

#include "catalog/rename.hpp"
#include "library/library_paths.hpp"
#include "library/library_setting.hpp"
#include "show/song_caches.hpp"

namespace orv::app {

namespace fs = std::filesystem;

fs::path db_path_of(DbStateCell& db) {
  return db.lock()->db_path;
}

std::optional<fs::path> library_folder(LibraryWatcherStateCell& watcher, DbStateCell& db) {
  return library::current_library_root(watcher, db);
}

std::string catalog_text(const catalog::CatalogError& error) {
  return catalog::display(error);
}

std::string database_text(const catalog::CatalogError& error) {
  return error.message;
}

std::expected<catalog::Connection, std::string> open_work_connection(const fs::path& db_path) {
  auto connection = catalog::open_connection(db_path);
  if (!connection) return std::unexpected(std::move(connection.error().message));
  // Moved out of its wrapper because the two expected types differ in their error type.
  return std::move(*connection);
}

std::string song_location(const std::optional<fs::path>& library, std::string_view stored) {
  return library::path_text(catalog::resolve_library_file(library, stored));
}

void apply_song_file_updates(show::SongFiles& map, const std::vector<SongFileUpdate>& updates) {
  for (const auto& u : updates) {
    if (u.entry) {
      map.insert_or_assign(u.key, *u.entry);
    } else {
      map.erase(u.key);
    }
  }
}

void mirror_song_file_updates(const std::vector<SongFileUpdate>& updates) {
  if (updates.empty()) return;
  auto labels = show::song_label_cache().lock();
  // When the cache holds no map, it stays that way rather than being started with these few
  // entries.
  if (auto& files = *labels) apply_song_file_updates(*files, updates);
}

void update_song_files(SongFilesState& files, const std::vector<SongFileUpdate>& updates) {
  if (updates.empty()) return;
  // The lock is a temporary that ends with this statement, so the two locks are never held
  // together here.
  apply_song_file_updates(*files.lock(), updates);
  mirror_song_file_updates(updates);
}

}  // namespace orv::app
