/*
 * Registers the task commands for track records, held zips, preview and downloads. A handler reads
 * its arguments, then does the stems work inside c.blocking and turns the outcome into JSON, null
 * or an error text. The handlers share the database and library watcher cells, and places() takes
 * from them the two paths that most of the held-file commands need. Work that may go on after the
 * answer is handed to a spawner made from the runtime. Preview goes one step further and sends the
 * file it found to the audio player.
 */
#include "app/commands/stems_files.hpp"

#include "app/app_states.hpp"
#include "app/command_context.hpp"
#include "core/text.hpp"
#include "stems/download.hpp"
#include "stems/local_files.hpp"
#include "stems/retitle.hpp"
#include "stems/track_meta.hpp"

namespace orv::app {

namespace {

namespace fs = std::filesystem;

// A failure of the blocking work itself answers its own description.
constexpr const char* kTaskFailed = "{}";

// Wraps the runtime's blocking pool as a spawner that returns at once and reports nothing back.
// The closure keeps a reference to the runtime, so the runtime must outlive each copy of the
// spawner.
stems::Spawner detached_on(Runtime& runtime) {
  return
      [&runtime](std::move_only_function<void()> work) { runtime.spawn_blocking(std::move(work)); };
}

// The path goes through sanitize_utf8 because a file name may hold bytes that are not UTF-8, and
// nlohmann's dump throws on those by default.
Result path_text(const fs::path& p) {
  return nlohmann::ordered_json(sanitize_utf8(p.string()));
}

// The database file and the karaoke library folder, as every file command starts.
struct Places {
  fs::path db_path;
  // Empty when there is no current library folder; it is passed on as it is, so the stems
  // functions decide what that means.
  std::optional<fs::path> library_root;
};
Places places(DbStateCell& db, LibraryWatcherStateCell& watcher) {
  Places p;
  // The lock lasts for this statement alone. It is released before current_library_root, which is
  // given the same database cell.
  p.db_path = db.lock()->db_path;
  p.library_root = library::current_library_root(watcher, db);
  return p;
}

}  // namespace

void register_stems_file_commands(CommandRegistry& registry) {
  registry.task("nb_set_track_meta", kTaskFailed, {"db", "watcher"},
                [](CommandContext& c, DbStateCell& db, LibraryWatcherStateCell& watcher) -> Result {
                  const auto job_id = c.arg<std::string>("jobId");
                  const auto artist = c.arg<std::string>("artist");
                  const auto title = c.arg<std::string>("title");
                  stems::UpsertHooks hooks;
                  // The hook is built from a copy of the database path and a spawner, so the
                  // renaming it starts needs neither the cell's lock nor this command's locals.
                  hooks.retitle =
                      stems::nb_rename_retitles(db.lock()->db_path, detached_on(c.runtime()));
                  return c.blocking([&]() -> Result {
                    return stems::nb_track_meta_upsert(job_id, artist, title, db, watcher, hooks);
                  });
                });

  registry.task("nb_track_meta", kTaskFailed, {"db"},
                [](CommandContext& c, DbStateCell& db) -> Result {
                  // Copied out under a brief lock, so the query in the blocking work runs without
                  // holding the database cell.
                  const fs::path db_path = db.lock()->db_path;
                  return c.blocking([&]() -> Result { return stems::nb_track_meta_all(db_path); });
                });

  registry.task("nb_local_state", kTaskFailed, {"db", "watcher"},
                [](CommandContext& c, DbStateCell& db, LibraryWatcherStateCell& watcher) -> Result {
                  return c.blocking([&]() -> Result {
                    // Called inside the blocking work, so waiting for the cells' locks and finding
                    // the library folder happen there too.
                    const auto p = places(db, watcher);
                    return stems::nb_local_state(p.db_path, p.library_root);
                  });
                });

  registry.task("nb_pending_path", kTaskFailed, {"db", "watcher"},
                [](CommandContext& c, DbStateCell& db, LibraryWatcherStateCell& watcher) -> Result {
                  const auto job_id = c.arg<std::string>("jobId");
                  return c.blocking([&]() -> Result {
                    const auto p = places(db, watcher);
                    auto held = stems::nb_pending_path(p.db_path, p.library_root, job_id);
                    if (!held) return std::unexpected(held.error());
                    return path_text(*held);
                  });
                });

  registry.task(
      "nb_preview_main", kTaskFailed, {"db", "watcher", "audio"},
      [](CommandContext& c, DbStateCell& db, LibraryWatcherStateCell& watcher,
         AudioState& audio) -> Result {
        const auto job_id = c.arg<std::string>("jobId");
        // The lambda returns an expected of its own, so found has two layers: the outer error is
        // c.blocking's, the inner one the lookup's. Both must be checked before the location is
        // read.
        auto found = c.blocking([&] {
          const auto p = places(db, watcher);
          return stems::nb_locate_job_file(p.db_path, p.library_root, job_id);
        });
        if (!found) return std::unexpected(found.error());
        if (!*found) return std::unexpected(found->error());
        // Only a zip still pending can be previewed; a job file found in any other place is
        // answered with kNotHeldForPreview.
        if ((*found)->kind != stems::NbFileLocation::Kind::Pending)
          return std::unexpected(std::string(stems::kNotHeldForPreview));
        // Played for the host alone: its end or failure leaves the line as it is.
        playback::PlayRequest request{(*found)->path.string(), std::nullopt, 0.0, 0.0f, 1.0f, true};
        // The request carries no song info, no crossfade, pitch 0 and tempo 1, so no singer's
        // stored setting is applied. A null answer means the player took the command, not that
        // playback has finished.
        if (auto sent =
                playback::send_player_command(audio, playback::player::Play{std::move(request)});
            !sent)
          return std::unexpected("Audio thread unavailable: " + sent.error());
        return nullptr;
      });

  registry.task("nb_pending_discard", kTaskFailed, {"db", "watcher"},
                [](CommandContext& c, DbStateCell& db, LibraryWatcherStateCell& watcher) -> Result {
                  const auto job_id = c.arg<std::string>("jobId");
                  return c.blocking([&]() -> Result {
                    const auto p = places(db, watcher);
                    if (auto done = stems::nb_pending_discard(p.db_path, p.library_root, job_id);
                        !done)
                      return std::unexpected(done.error());
                    // Null is the whole answer on success; the console learns nothing more about
                    // the discarded file.
                    return nullptr;
                  });
                });

  registry.task("nb_pending_add_to_library", kTaskFailed, {"db", "watcher"},
                [](CommandContext& c, DbStateCell& db, LibraryWatcherStateCell& watcher) -> Result {
                  const auto job_id = c.arg<std::string>("jobId");
                  // Made before the blocking work and passed into it, so what is spawned there can
                  // outlast the command's answer.
                  auto spawn = detached_on(c.runtime());
                  return c.blocking([&]() -> Result {
                    const auto p = places(db, watcher);
                    auto added =
                        stems::nb_pending_add_to_library(p.db_path, p.library_root, job_id, spawn);
                    if (!added) return std::unexpected(added.error());
                    return path_text(*added);
                  });
                });

  registry.task("nb_cloud_download", kTaskFailed, {"db", "watcher", "ownFiles"},
                [](CommandContext& c, DbStateCell& db, LibraryWatcherStateCell& watcher,
                   const OwnFilesState& own) -> Result {
                  const auto job_id = c.arg<std::string>("jobId");
                  // Optional here, and passed on unset when the console gives none; nb_cloud_save
                  // below requires its dest.
                  const auto dest = c.opt<std::string>("dest");
                  auto spawn = detached_on(c.runtime());
                  return c.blocking([&]() -> Result {
                    // The stop flag goes along so that a long transfer can notice a stop request
                    // while it runs on the blocking pool.
                    auto saved = stems::nb_cloud_download(db, watcher, job_id, dest, spawn, own,
                                                          c.stop_flag());
                    if (!saved) return std::unexpected(saved.error());
                    return nlohmann::ordered_json(*saved);
                  });
                });

  registry.task("nb_cloud_save", kTaskFailed, {"db", "ownFiles"},
                [](CommandContext& c, DbStateCell& db, const OwnFilesState& own) -> Result {
                  const auto job_id = c.arg<std::string>("jobId");
                  const auto what = c.arg<std::string>("what");
                  const auto dest = c.arg<std::string>("dest");
                  return c.blocking([&]() -> Result {
                    // Unlike nb_cloud_download, this needs neither the watcher nor a spawner: it
                    // saves the part named by what to the given dest and starts no follow-up work.
                    auto saved = stems::nb_cloud_save(db, job_id, what, dest, own, c.stop_flag());
                    if (!saved) return std::unexpected(saved.error());
                    return nlohmann::ordered_json(*saved);
                  });
                });
}

}  // namespace orv::app
