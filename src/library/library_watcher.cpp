/*
 * Keeps the catalog in step with the library folder while it is being watched. Starting a watch
 * saves the folder as the setting and then installs a callback that receives batches of debounced
 * events. For each settled path the callback looks at the disk: a path that is gone has its rows
 * deleted and the version groups repaired, while a media file that is there is parsed and
 * upserted. Each of these opens its own catalog connection, and results and failures go out as
 * events.
 */
#include "library/library_watcher.hpp"

#include <dirent.h>

#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#include "catalog/connection.hpp"
#include "catalog/init.hpp"
#include "catalog/migrations.hpp"
#include "catalog/song_queries.hpp"
#include "catalog/song_writes.hpp"
#include "core/ascii.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "library/cdg_companions.hpp"
#include "library/duration_cache.hpp"
#include "library/library_paths.hpp"
#include "library/library_setting.hpp"
#include "library/scan_entry.hpp"
#include "library/unicode_text.hpp"
#include "zip/zip_archive.hpp"

namespace orv::library {
namespace {

using Json = nlohmann::ordered_json;

void emit_path_error(const WatcherContext& ctx, const fs::path& path, const std::string& error) {
  Json p;
  p["path"] = path_text(path);
  p["error"] = error;
  ctx.events->emit("library-watcher-error", p);
}

// The folder exists and can be listed: vanished paths then really are gone.
bool root_readable(const fs::path& root) {
  DIR* d = ::opendir(root.c_str());
  if (d == nullptr) return false;
  ::closedir(d);
  return true;
}

// A connection on the catalog file with the schema in place; the error text as shown.
std::expected<catalog::Connection, std::string> open_catalog(const fs::path& db_path) {
  auto db = catalog::open_connection(db_path);
  if (!db) return std::unexpected(db.error().message);
  if (auto r = catalog::init_catalog_db(*db); !r) {
    return std::unexpected(catalog::display(r.error()));
  }
  return std::move(*db);
}

void handle_vanished(const WatcherContext& ctx, const fs::path& path) {
  const std::string rel = relative_library_path(ctx.library_root, path);
  // The library folder itself: its rows are not "under" an empty prefix, and an unplugged
  // drive must not empty the catalog.
  if (rel.empty() || path_starts_with(ctx.library_root, path)) return;
  if (!root_readable(ctx.library_root)) {
    emit_path_error(ctx, path,
                    "Library folder is not reachable: " + path_text(ctx.library_root) +
                        " — nothing was removed from the catalog");
    return;
  }
  auto db = open_catalog(ctx.db_path);
  if (!db) return emit_path_error(ctx, path, db.error());
  std::int64_t count = 0;
  // A vanished path can no longer be asked whether it was a file or a folder. It is tried as a
  // song first, and only when no row matched are the rows beneath it deleted, as for a removed
  // folder.
  auto one = catalog::delete_song_by_path(*db, rel);
  if (!one) return emit_path_error(ctx, path, catalog::display(one.error()));
  if (*one) {
    count = 1;
  } else {
    auto many = catalog::delete_songs_under_path(*db, rel);
    if (!many) return emit_path_error(ctx, path, catalog::display(many.error()));
    count = *many;
  }
  // Nothing catalogued was lost, for instance when a text file was deleted, so there is no
  // regrouping and no event.
  if (count == 0) return;
  if (auto r = catalog::repair_version_groups(*db); !r) {
    return emit_path_error(ctx, path, catalog::display(r.error()));
  }
  Json p;
  p["filepath"] = rel;
  p["removed"] = static_cast<std::uint64_t>(count);
  ctx.events->emit("library-file-removed", p);
}

// A zip is catalogued only when it holds an .mp3 and a .cdg member.
bool zip_acceptable(const fs::path& path) {
  auto source = zip::open_zip_file(path);
  if (!source) {
    logf("catalog", "cannot open zip {}: {}", path_text(path), source.error().message());
    return false;
  }
  auto archive = zip::ZipArchive::read(*source);
  if (!archive) {
    logf("catalog", "invalid zip {}: {}", path_text(path), zip::display(archive.error()));
    return false;
  }
  bool mp3 = false;
  bool cdg = false;
  // Names are compared in lower case, so SONG.MP3 counts, and the two members need not share a
  // base name. The loop stops as soon as both kinds were seen.
  for (const auto& e : archive->entries()) {
    const std::string name = ascii_lower(e.name);
    mp3 = mp3 || name.ends_with(".mp3");
    cdg = cdg || name.ends_with(".cdg");
    if (mp3 && cdg) return true;
  }
  // When both members are missing, the log names only .mp3.
  logf("catalog", "zip {} rejected: missing {} entry", path_text(path), mp3 ? ".cdg" : ".mp3");
  return false;
}

// `companions` holds the folders listed for the delivery so far: a batch of songs arriving in one
// folder lists it once, not once per song.
void handle_present(const WatcherContext& ctx, const fs::path& path, CdgCompanions& companions) {
  const std::string ext = lower_extension(path);
  if (!is_karaoke_media_extension(ext)) return;
  std::error_code ec;
  const auto status = fs::status(path, ec);
  // A folder can carry a media extension too, and a file may disappear after the caller looked;
  // both are passed over without an error event.
  if (ec || fs::is_directory(status)) return;
  std::string format = ext;
  std::optional<fs::path> companion;
  if (ext == "mp3") {
    format = "mp3g";
    // The companion stays empty when none is found, and the mp3 is catalogued all the same.
    companion = companions.find_on_disk(path);
  } else if (ext == "zip") {
    format = "mp3g";
    if (!zip_acceptable(path)) return;
  }
  // The full scan compares stored sizes with those on disk to decide which files changed, so the
  // size is read from the file here as well.
  const auto size = fs::file_size(path, ec);
  if (ec) return;
  const catalog::ScannedSong song =
      scan_entry_from_path(ctx.library_root, path, format, companion, size);

  auto db = open_catalog(ctx.db_path);
  if (!db) return emit_path_error(ctx, path, db.error());
  if (auto r = catalog::upsert_song(*db, song); !r) {
    return emit_path_error(ctx, path, catalog::display(r.error()));
  }
  auto total = catalog::count_songs(*db);
  if (!total) return emit_path_error(ctx, path, catalog::display(total.error()));
  clear_duration_cache();
  Json p;
  p["filepath"] = song.filepath;
  p["artist"] = song.artist;
  p["title"] = song.title;
  p["format"] = song.format;
  p["total_songs"] = *total;
  ctx.events->emit("library-file-added", p);
}

}  // namespace

void handle_library_events(const WatcherContext& ctx, const WatchDelivery& delivery) {
  if (!delivery) {
    Json p;
    // The same event name as for a failure on one path, but without "path", because the whole
    // delivery failed.
    p["error"] = delivery.error();
    ctx.events->emit("library-watcher-error", p);
    return;
  }
  // Made anew for each delivery, so folder listings from an earlier batch are not reused for this
  // one.
  CdgCompanions companions;
  for (const auto& event : *delivery) {
    if (event.kind != DebouncedKind::Settled) continue;
    std::error_code ec;
    const auto st = fs::status(event.path, ec);
    // The event does not tell arrival from removal, so the present state of the disk decides. The
    // status call follows links: a link whose target is gone is handled as vanished.
    if (ec || !fs::exists(st)) {
      handle_vanished(ctx, event.path);
    } else {
      handle_present(ctx, event.path, companions);
    }
  }
}

std::expected<std::unique_ptr<FolderWatcher>, std::string> start_watching_library(
    EventSink& events, const fs::path& db_path, const fs::path& folder,
    const LibraryWatchOptions& options) {
  std::error_code ec;
  // With the error code overload a failed lookup gives false instead of throwing, so an
  // unreachable folder gets this same message.
  if (!fs::is_directory(folder, ec)) {
    return std::unexpected("Library path is not a directory: " + echoed(path_text(folder)));
  }
  {
    // The block closes the connection before the watch starts. The setting is saved first and
    // stays saved if the watcher then fails to start. The setting remembered in
    // LibraryWatcherState is not updated here.
    auto db = open_catalog(db_path);
    if (!db) return std::unexpected(db.error());
    if (auto r = save_library_path_setting(*db, folder); !r) return std::unexpected(r.error());
  }
  clear_duration_cache();
  WatcherContext ctx{&events, folder, db_path};
  // The callback owns a copy of the context, but that copy only points to the event sink, so the
  // sink must outlive the watcher.
  return watch_folder_recursive(folder, options.watch,
                                [ctx](const WatchDelivery& d) { handle_library_events(ctx, d); });
}

void emit_library_root_missing(EventSink& events, std::string_view folder,
                               std::chrono::milliseconds delay) {
  // Blocks the calling thread for the whole delay.
  std::this_thread::sleep_for(delay);
  // The payload is the bare folder string, not an object as in the other events here.
  events.emit("library-root-missing", Json(std::string(folder)));
}

}  // namespace orv::library
