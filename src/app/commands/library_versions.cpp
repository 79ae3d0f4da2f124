// Version groups: the versions of a song by group, by song or by artist and title, and the
// default version chosen by hand, for the catalog alone or also for every queued copy.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/commands/library_frame.hpp"
#include "app/commands/library_parts.hpp"
#include "app/commands/song_files.hpp"
#include "catalog/catalog_song.hpp"
#include "catalog/library_queries.hpp"
#include "catalog/song_queries.hpp"
#include "catalog/text_keys.hpp"
#include "catalog/versions.hpp"
#include "core/song_key.hpp"

namespace orv::app {

namespace {

namespace fs = std::filesystem;

// Answered when a song id that the same connection has just accepted or found no longer reads back
// as a row, as opposed to an id the caller got wrong.
constexpr std::string_view kSongVanished = "Song vanished";

// The song alone when it has no other version, else its whole group.
Result versions_of(catalog::Connection& conn, const catalog::CatalogSong& song) {
  // A group id of zero or below means the song belongs to no group, so it is answered as a list of
  // one without a query; callers get a list either way.
  if (song.version_group_id <= 0) return catalog::serialize_song_list({song});
  auto group = catalog::get_song_versions(conn, song.version_group_id);
  if (!group) return std::unexpected(catalog_text(group.error()));
  return catalog::serialize_song_list(*group);
}

// Switches to `file` every queued copy whose artist and title share the song's group key, and
// the song's own key, in one hold of the registry's lock; answers what it changed.
std::vector<SongFileUpdate> switch_queued_copies(SongFilesState& files,
                                                 const catalog::CatalogSong& song,
                                                 const std::string& file) {
  // The two keys are not interchangeable: the group key is compared with one computed from each
  // entry's artist and title, while the own key is a key of the map itself.
  const std::string group_key = catalog::make_group_key(song.artist, song.title);
  const std::string own_key = song_key(song.artist, song.title);
  const show::SongFileInfo info{file, song.title, song.artist};
  std::vector<SongFileUpdate> updates;
  bool own_seen = false;
  // Held until the return, so the scan and the update see the same map. The caller mirrors the
  // answer only after this lock is gone.
  auto map = files.lock();
  // With an empty group key the scan would match every entry whose own group key is empty too, so
  // it is skipped and only the song's own key is switched.
  if (!group_key.empty()) {
    for (const auto& [key, entry] : *map) {
      if (catalog::make_group_key(entry.artist, entry.title) != group_key) continue;
      // Collected here and applied after the loop, so the map is not changed while it is being
      // iterated. The entry keeps its key but takes the chosen song's title and artist along with
      // the file.
      updates.push_back({key, info});
      own_seen = own_seen || key == own_key;
    }
  }
  // The own key gets an update even when nothing is registered under it, and the flag keeps it
  // from being listed twice. Two matches under other keys give three updates; if one of the two is
  // the own key, there are two.
  if (!own_seen) updates.push_back({own_key, info});
  apply_song_file_updates(*map, updates);
  return updates;
}

}  // namespace

void register_library_version_commands(CommandRegistry& registry) {
  registry.task("set_version_default_cmd", kCatalogTaskFailed, {"state"},
                [](CommandContext& c, DbStateCell& db) -> Result {
                  const auto song_id = c.arg<std::int64_t>("songId");
                  return with_connection(
                      c, db_path_of(db), [&](catalog::Connection& conn) -> Result {
                        // Only the catalog's default changes here; songs already queued keep their
                        // files, unlike in the command below.
                        if (auto r = catalog::set_version_default(conn, song_id); !r)
                          return std::unexpected(catalog_text(r.error()));
                        return nullptr;
                      });
                });

  // The steps run in a fixed order: default set, song read back, path resolved, queue switched. A
  // failure in any of the first three returns before a queued copy is touched.
  registry.task(
      "override_song_version_cmd", kCatalogTaskFailed, {"state", "watcherState", "songFiles"},
      [](CommandContext& c, DbStateCell& db, LibraryWatcherStateCell& watcher,
         SongFilesState& files) -> Result {
        const auto song_id = c.arg<std::int64_t>("songId");
        // Filled inside the callback and usable only once `chosen` has been checked, because a
        // failed callback leaves it default-constructed.
        catalog::CatalogSong song;
        auto chosen = with_connection(c, db_path_of(db), [&](catalog::Connection& conn) -> Result {
          if (auto r = catalog::set_version_default(conn, song_id); !r)
            return std::unexpected(catalog_text(r.error()));
          auto read = catalog::get_song(conn, song_id);
          if (!read) return std::unexpected(catalog_text(read.error()));
          if (!*read) return std::unexpected(std::string(kSongVanished));
          song = std::move(**read);
          return nullptr;
        });
        if (!chosen) return chosen;
        // Only the folder the watcher state records: the saved setting is not consulted
        // here.
        const std::optional<fs::path> folder = watcher.lock()->library_path;
        // The folder is a copy, so the watcher's lock was released before the path is resolved and
        // before the song files' lock is taken.
        auto file = resolve_song_file_path(song.filepath, folder);
        if (!file) return std::unexpected(std::move(file.error()));
        // The argument is evaluated first: the switch takes and releases the song files' lock,
        // then the mirroring works from the returned list without it.
        mirror_song_file_updates(switch_queued_copies(files, song, *file));
        return nullptr;
      });

  registry.task("get_song_versions_cmd", kCatalogTaskFailed, {"state"},
                [](CommandContext& c, DbStateCell& db) -> Result {
                  const auto group_id = c.arg<std::int64_t>("versionGroupId");
                  return with_connection(c, db_path_of(db),
                                         [&](catalog::Connection& conn) -> Result {
                                           auto group = catalog::get_song_versions(conn, group_id);
                                           if (!group)
                                             return std::unexpected(catalog_text(group.error()));
                                           return catalog::serialize_song_list(*group);
                                         });
                });

  registry.task("get_versions_for_song_cmd", kCatalogTaskFailed, {"state"},
                [](CommandContext& c, DbStateCell& db) -> Result {
                  const auto song_id = c.arg<std::int64_t>("songId");
                  return with_connection(
                      c, db_path_of(db), [&](catalog::Connection& conn) -> Result {
                        // The answer has two layers: the outer one fails when the query fails, the
                        // inner one is empty when no row has this id. The outer must be tested
                        // first.
                        auto song = catalog::get_song(conn, song_id);
                        if (!song) return std::unexpected(catalog_text(song.error()));
                        if (!*song)
                          return std::unexpected("Song not found: " + std::to_string(song_id));
                        return versions_of(conn, **song);
                      });
                });

  registry.task("get_versions_for_title_cmd", kCatalogTaskFailed, {"state"},
                [](CommandContext& c, DbStateCell& db) -> Result {
                  const auto artist = c.arg<std::string>("artist");
                  const auto title = c.arg<std::string>("title");
                  return with_connection(
                      c, db_path_of(db), [&](catalog::Connection& conn) -> Result {
                        // The look-up trims both texts and compares them ignoring the case of A to
                        // Z only.
                        auto id = catalog::find_song_id_by_title(conn, artist, title);
                        if (!id) return std::unexpected(database_text(id.error()));
                        // No match is an ordinary answer here, an empty list, whereas an unknown
                        // id in the command above is an error.
                        if (!*id) return nlohmann::ordered_json::array();
                        auto song = catalog::get_song(conn, **id);
                        if (!song) return std::unexpected(catalog_text(song.error()));
                        if (!*song) return std::unexpected(std::string(kSongVanished));
                        return versions_of(conn, **song);
                      });
                });
}

}  // namespace orv::app
