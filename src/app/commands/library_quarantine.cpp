// The audit of the library's zip songs, and setting files or one catalogued song aside in the
// quarantine folder. Nothing is ever deleted: a file is moved, and a move never replaces one.
#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <vector>

#include "app/commands/library_frame.hpp"
#include "app/commands/library_parts.hpp"
#include "catalog/library_queries.hpp"
#include "catalog/rename.hpp"
#include "catalog/song_queries.hpp"
#include "catalog/song_writes.hpp"
#include "core/song_key.hpp"
#include "core/text.hpp"
#include "library/library_audit.hpp"
#include "library/library_paths.hpp"
#include "library/quarantine.hpp"

namespace orv::app {

namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

constexpr std::array<std::string_view, 3> kFileReasons = {"corrupt", "duplicates", "no-cdg"};
constexpr std::string_view kSongReason = "host-quarantined";

bool is_file_reason(std::string_view reason) {
  for (auto r : kFileReasons)
    if (r == reason) return true;
  return false;
}

}  // namespace

void register_library_quarantine_commands(CommandRegistry& registry) {
  registry.task("audit_library_cmd", kAuditTaskFailed, {"state", "watcherState"},
                [](CommandContext& c, DbStateCell& db, LibraryWatcherStateCell& watcher) -> Result {
                  const auto folder = library_folder(watcher, db);
                  if (!folder) return std::unexpected(std::string(kNoLibraryFolder));
                  return c.blocking([&]() -> Result {
                    auto issues = library::audit_library_zips(*folder);
                    if (!issues) return std::unexpected(std::move(issues.error()));
                    return ordered_json(*issues);
                  });
                });

  registry.task("quarantine_files_cmd", kQuarantineTaskFailed, {"state", "watcherState"},
                [](CommandContext& c, DbStateCell& db, LibraryWatcherStateCell& watcher) -> Result {
                  const auto paths = c.arg<std::vector<std::string>>("relPaths");
                  const auto reason = c.arg<std::string>("reason");
                  if (!is_file_reason(reason))
                    return std::unexpected("Unknown quarantine reason: " + echoed(reason));
                  const auto folder = library_folder(watcher, db);
                  if (!folder) return std::unexpected(std::string(kNoLibraryFolder));
                  // The catalog keeps the rows of moved files until the next scan (or the watcher)
                  // drops them.
                  return c.blocking([&]() -> Result {
                    return ordered_json(library::quarantine_files(*folder, paths, reason));
                  });
                });

  registry.task(
      "quarantine_song_cmd", kCatalogTaskFailed, {"state", "watcherState", "songFiles"},
      [](CommandContext& c, DbStateCell& db, LibraryWatcherStateCell& watcher,
         SongFilesState& files) -> Result {
        const auto song_id = c.arg<std::int64_t>("songId");
        const auto folder = library_folder(watcher, db);
        if (!folder) return std::unexpected(std::string(kNoLibraryFolderShort));

        catalog::CatalogSong song;
        auto loaded = with_connection(c, db_path_of(db), [&](catalog::Connection& conn) -> Result {
          auto read = catalog::get_song(conn, song_id);
          if (!read) return std::unexpected(catalog_text(read.error()));
          if (!*read) return std::unexpected("Song not found");
          song = std::move(**read);
          return nullptr;
        });
        if (!loaded) return loaded;

        // The moves run here, between the work tasks; none is undone when a later step fails.
        const fs::path reason_folder = library::quarantine_folder(*folder, kSongReason);
        auto moved = library::move_into_quarantine(
            catalog::resolve_library_file(folder, song.filepath), *folder, reason_folder);
        if (!moved) return std::unexpected("Quarantine failed: " + moved.error());
        if (song.cdg_path) {
          const fs::path cdg = catalog::resolve_library_file(folder, *song.cdg_path);
          std::error_code ec;
          // A companion that cannot be moved stays beside the library files.
          if (fs::exists(fs::status(cdg, ec)))
            (void)library::move_into_quarantine(cdg, *folder, reason_folder);
        }

        auto deleted = with_connection(c, db_path_of(db), [&](catalog::Connection& conn) -> Result {
          if (auto r = catalog::delete_songs_by_id(conn, {song_id}); !r)
            return std::unexpected(catalog_text(r.error()));
          return nullptr;
        });
        if (!deleted) return deleted;

        std::optional<catalog::SongCopy> other;
        auto looked = with_connection(c, db_path_of(db), [&](catalog::Connection& conn) -> Result {
          auto copy = catalog::find_other_copy(conn, song.artist, song.title);
          if (!copy) return std::unexpected(database_text(copy.error()));
          other = std::move(*copy);
          return nullptr;
        });
        if (!looked) return looked;

        // Queued copies of the song play another copy when one remains. The registry holds files
        // to play, so the other copy's stored path is joined to the library folder.
        SongFileUpdate update{song_key(song.artist, song.title), std::nullopt};
        if (other) {
          update.entry = show::SongFileInfo{song_location(folder, other->filepath), other->title,
                                            other->artist};
        }
        update_song_files(files, {update});
        return library::path_text(*moved);
      });
}

}  // namespace orv::app
