#pragma once
// The frame every library maintenance command stands on: the family's texts, the copy of the
// database path, the work task on the blocking pool with a connection of its own, the library
// folder, and the updates of the song-files registry that follow a moved or re-chosen file.
//
//   registry.task("get_song_count_cmd", kCatalogTaskFailed, {"state"},
//                 [](CommandContext& c, DbStateCell& db) -> Result {
//     return with_connection(c, db_path_of(db), [](catalog::Connection& conn) -> Result {
//       auto n = catalog::count_songs(conn);       // runs on the blocking pool
//       if (!n) return std::unexpected(catalog_text(n.error()));
//       return *n;
//     });
//   });
//
// A lock is held only to copy what a command needs; the connection closes when the work ends.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_states.hpp"
#include "app/command_context.hpp"
#include "catalog/connection.hpp"
#include "catalog/error.hpp"

namespace orv::app {

// The task failure texts, "{}" taking the description of the failed or cancelled work.
inline constexpr const char* kCatalogTaskFailed = "Catalog task failed: {}";
inline constexpr const char* kPrefsTaskFailed = "Prefs task failed: {}";
inline constexpr const char* kScanTaskFailed = "Scan task failed: {}";
inline constexpr const char* kAuditTaskFailed = "Audit task failed: {}";
inline constexpr const char* kQuarantineTaskFailed = "Quarantine task failed: {}";
inline constexpr const char* kCleanupTaskFailed = "Cleanup task failed: {}";
inline constexpr const char* kRelinkProbeFailed = "Relink probe failed: {}";

// The answers of commands that cannot go on without the library folder.
inline constexpr std::string_view kNoLibraryFolder =
    "No karaoke library folder is set \u2014 scan the library first";
inline constexpr std::string_view kNoLibraryFolderShort = "No karaoke library folder is set";

// The path of the database file, copied under the lock of DbState.
std::filesystem::path db_path_of(DbStateCell& db);

// The library folder: the one recorded in the watcher state, else the saved setting, else
// none. Never an error; the two locks are never held together.
std::optional<std::filesystem::path> library_folder(LibraryWatcherStateCell& watcher,
                                                    DbStateCell& db);

// A catalog failure as the operator reads it: "Database error: {}" and its siblings.
std::string catalog_text(const catalog::CatalogError& error);
// The database's own words, for the statements whose failures carry no prefix.
std::string database_text(const catalog::CatalogError& error);

// A connection of the work's own on the file (read-write, created when missing, the busy
// timeout); the database's own text when it cannot be opened. No schema preparation is run.
std::expected<catalog::Connection, std::string> open_work_connection(
    const std::filesystem::path& db_path);

// Runs `work(connection)` on the blocking pool on a connection of its own and waits for it.
// A failure to open answers the database's own text; work that throws or is dropped answers
// the command's task failure text. The connection is closed when the work ends.
template <typename F>
Result with_connection(CommandContext& c, const std::filesystem::path& db_path, F&& work) {
  return c.blocking([&]() -> Result {
    auto connection = open_work_connection(db_path);
    if (!connection) return std::unexpected(std::move(connection.error()));
    return work(*connection);
  });
}

// A stored song path as the file it names: absolute paths as they are, relative ones under the
// library folder (unchanged without one), as text.
std::string song_location(const std::optional<std::filesystem::path>& library,
                          std::string_view stored);

// Sets or removes entries of the song-files registry, keeping the copy of titles that the
// rotation snapshots read in step. The registry's lock is held for the map update only.
struct SongFileUpdate {
  std::string key;                          // the song key text
  std::optional<show::SongFileInfo> entry;  // none: remove the entry
};
// On the map itself, its lock held by the caller.
void apply_song_file_updates(show::SongFiles& map, const std::vector<SongFileUpdate>& updates);
// On the copy of titles, after the registry's lock is released.
void mirror_song_file_updates(const std::vector<SongFileUpdate>& updates);
// Both: the registry under its lock, then the copy.
void update_song_files(SongFilesState& files, const std::vector<SongFileUpdate>& updates);

}  // namespace orv::app
