#include "library/library_scan.hpp"

#include <fmt/format.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "catalog/connection.hpp"
#include "catalog/host_tables.hpp"
#include "catalog/init.hpp"
#include "catalog/scan_support.hpp"
#include "catalog/song_queries.hpp"
#include "catalog/song_rows.hpp"
#include "catalog/song_writes.hpp"
#include "catalog/text_keys.hpp"
#include "catalog/versions.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "library/cdg_companions.hpp"
#include "library/dir_walk.hpp"
#include "library/duration_cache.hpp"
#include "library/library_paths.hpp"
#include "library/library_setting.hpp"
#include "library/scan_entry.hpp"

namespace orv::library {
namespace {

constexpr std::uint64_t kParseProgressEvery = 500;
constexpr std::uint64_t kWriteProgressEvery = 200;
constexpr std::size_t kBulkThreshold = 200;
constexpr std::int64_t kGuardMinimumCatalog = 20;

// The stored size of every song, from the one read of the songs table that also holds the song
// rows for the regrouping, or from the plain read of paths and sizes when that read refused a row.
class StoredSizes {
 public:
  static std::expected<StoredSizes, catalog::CatalogError> load(catalog::Connection& db) {
    StoredSizes out;
    try {
      out.rows_ = catalog::SongRows::load(db);
    } catch (const std::exception&) {
      // The plain read below meets the same failure and reports it in its own words.
      out.rows_.reset();
    }
    if (!out.rows_) {
      auto sizes = catalog::load_song_sizes(db);
      if (!sizes) return std::unexpected(sizes.error());
      out.map_ = std::move(*sizes);
    }
    return out;
  }

  const std::int64_t* find(std::string_view path) const {
    if (rows_) return rows_->size_of(path);
    const auto it = map_.find(std::string(path));
    return it == map_.end() ? nullptr : &it->second;
  }
  std::size_t size() const { return rows_ ? rows_->size() : map_.size(); }
  std::vector<std::string_view> paths() const {
    if (rows_) return rows_->paths();
    std::vector<std::string_view> out;
    out.reserve(map_.size());
    for (const auto& [path, size] : map_) out.push_back(path);
    return out;
  }
  // The song rows for the regrouping, taken once.
  std::optional<catalog::SongRows> take_rows() { return std::exchange(rows_, std::nullopt); }

 private:
  std::optional<catalog::SongRows> rows_;
  std::unordered_map<std::string, std::int64_t> map_;
};

struct FoundFile {
  std::string path;      // as the walk gave it, in the platform's encoding
  std::string_view ext;  // lower-cased media kind
  std::uint64_t size = 0;
};

// A media file of the walk: its catalog path and size, and its full record once parsed (only
// files that are to be written need one).
struct Found {
  std::string filepath;
  std::int64_t file_size = 0;
  std::unique_ptr<catalog::ScannedSong> song;
  bool exact_path = false;  // the walk's path was UTF-8, so no two files share this text
};

std::string_view last_component(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string_view(path)
                                    : std::string_view(path).substr(slash + 1);
}

void progress(EventSink& events, const char* phase, std::uint64_t done, std::uint64_t total) {
  nlohmann::ordered_json p;
  p["phase"] = phase;
  p["done"] = done;
  p["total"] = total;
  events.emit("scan-progress", p);
}

catalog::ScannedSong parse_found(const fs::path& root, const FoundFile& f,
                                 const CdgCompanions& companions) {
  const fs::path path(f.path);
  if (f.ext == "mp3") {
    return scan_entry_from_path(root, path, "mp3g", companions.find(path), f.size);
  }
  if (f.ext == "zip") return scan_entry_from_path(root, path, "mp3g", std::nullopt, f.size);
  return scan_entry_from_path(root, path, f.ext, std::nullopt, f.size);
}

bool lies_under(std::string_view stored, const std::vector<std::string>& folders) {
  for (const auto& f : folders) {
    if (f.empty() || stored == f || (stored.starts_with(f) && stored[f.size()] == '/')) {
      return true;
    }
  }
  return false;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const ScanSummary& s) {
  j = nlohmann::ordered_json::object();
  j["songs_imported"] = s.songs_imported;
  j["total_songs"] = s.total_songs;
  j["warning"] = s.warning ? nlohmann::ordered_json(*s.warning) : nlohmann::ordered_json(nullptr);
}

bool use_bulk_import(std::size_t changed, std::size_t found) {
  return changed > kBulkThreshold || 4 * changed > std::max<std::size_t>(found, 1);
}

namespace {

// The media files of the walk, the library-relative folders it could not read, and the entries
// that may be CD+G companions: the mp3 files are paired from the walk's own listings.
struct WalkResult {
  std::vector<FoundFile> files;
  std::vector<std::string> unreadable;
  CdgCompanions companions;
};

// The catalog file opened for the scan, its tables and settings table in place.
std::expected<catalog::Connection, std::string> open_scan_catalog(const fs::path& db_path) {
  auto opened = catalog::open_connection(db_path);
  if (!opened) return std::unexpected("DB error: " + opened.error().message);
  if (auto r = catalog::init_catalog_db(*opened); !r) {
    return std::unexpected("DB init error: " + catalog::display(r.error()));
  }
  if (auto r = catalog::ensure_app_settings_table(*opened); !r) {
    return std::unexpected("DB settings error: " + r.error());
  }
  return std::move(*opened);
}

// Walk. Folders are read in parallel; entries still arrive in walk order.
WalkResult walk_library(const fs::path& root, const TreeWalker& walker, const StopFlag* stop) {
  WalkResult out;
  const auto on_entry = [&](const WalkEntry& e) {
    const std::string_view name = last_component(e.path.native());
    if (CdgCompanions::may_be_companion(name)) return out.companions.note(e.path, e.type);
    if (e.type != EntryType::File) return;
    const std::string_view ext = media_extension_of(name);
    if (ext.empty()) return;
    const auto st = e.stat ? e.stat : stat_no_follow(e.path);
    out.files.push_back(FoundFile{e.path.native(), ext, st ? st->size : 0});
  };
  const auto on_error = [&](const WalkError& err) {
    log_line("catalog", "walk error during library scan: " + err.message);
    out.unreadable.push_back(relative_library_path(root, err.path));
  };
  if (walker) {
    walker(root, on_entry, on_error);
  } else {
    walk_tree_parallel(
        root, on_entry, on_error,
        [](std::string_view name) {
          if (!media_extension_of(name).empty()) return FileWanted::NameAndStat;
          return CdgCompanions::may_be_companion(name) ? FileWanted::Name : FileWanted::No;
        },
        [&](const fs::path& folder, std::string_view name) {
          out.companions.note_in(folder, name, EntryType::File);
        },
        stop);
  }
  return out;
}

// Parse, keeping walk order. A file already catalogued at its size is not written, so it needs
// no parsing; the import parses whatever turns out to differ in its own read of the sizes.
std::vector<Found> parse_found_files(EventSink& events, const fs::path& root,
                                     const WalkResult& walk, const StoredSizes* known,
                                     const StopFlag* stop) {
  const std::vector<FoundFile>& files = walk.files;
  const std::uint64_t n = files.size();
  progress(events, "scanning", 0, n);
  const LibraryRoot library(root);
  std::vector<Found> found(files.size());
  std::atomic<std::uint64_t> handled{0};
  tbb::parallel_for(std::size_t{0}, files.size(), [&](std::size_t i) {
    if (stop_requested(stop)) return;  // the scan gives up once this is over
    const FoundFile& f = files[i];
    Found& out = found[i];
    out.filepath = library.relative(f.path);
    out.file_size = static_cast<std::int64_t>(f.size);
    out.exact_path = is_valid_utf8(f.path);
    bool unchanged = false;
    if (known) {
      const std::int64_t* stored = known->find(out.filepath);
      unchanged = stored != nullptr && *stored == out.file_size;
    }
    if (!unchanged) {
      out.song = std::make_unique<catalog::ScannedSong>(parse_found(root, f, walk.companions));
    }
    const std::uint64_t done = handled.fetch_add(1, std::memory_order_relaxed) + 1;
    if (done % kParseProgressEvery == 0) progress(events, "scanning", done, n);
  });
  progress(events, "scanning", n, n);
  return found;
}

struct ImportOutcome {
  std::uint64_t imported = 0;
  std::vector<std::string> kept_unreadable;  // stored paths under unreadable folders
  // The walk found every song the import left, and every version row holds the path of one of
  // them: as long as no other connection writes, the prune has nothing to delete.
  bool all_found = false;
  std::optional<std::int64_t> version;  // the data version the import worked on
};

// Writes what is new or changed, then regroups the versions: one transaction.
std::expected<ImportOutcome, catalog::CatalogError> import_changes(
    EventSink& events, catalog::Connection& db, const fs::path& root, const WalkResult& walk,
    std::vector<Found>& found, std::expected<StoredSizes, catalog::CatalogError>& known,
    const std::expected<std::int64_t, catalog::CatalogError>& seen_version) {
  ImportOutcome outcome;
  auto import =
      catalog::run_in_transaction(db, [&]() -> std::expected<void, catalog::CatalogError> {
        // The sizes read above still hold when no other connection has written since.
        const auto version = catalog::data_version(db);
        if (!known || !seen_version || !version || *version != *seen_version) {
          known = StoredSizes::load(db);
          if (!known) return std::unexpected(known.error());
        }
        StoredSizes& sizes = *known;
        if (!walk.unreadable.empty()) {
          for (std::string_view path : sizes.paths()) {
            if (lies_under(path, walk.unreadable)) outcome.kept_unreadable.emplace_back(path);
          }
        }
        std::vector<std::size_t> changed_at;
        std::size_t stored_found = 0;
        bool exact_paths = true;
        for (std::size_t i = 0; i < found.size(); ++i) {
          const std::int64_t* stored = sizes.find(found[i].filepath);
          if (stored == nullptr || *stored != found[i].file_size) changed_at.push_back(i);
          stored_found += stored != nullptr;
          exact_paths = exact_paths && found[i].exact_path;
        }
        tbb::parallel_for(std::size_t{0}, changed_at.size(), [&](std::size_t k) {
          Found& f = found[changed_at[k]];
          if (!f.song) {
            f.song = std::make_unique<catalog::ScannedSong>(
                parse_found(root, walk.files[changed_at[k]], walk.companions));
          }
        });
        std::vector<const catalog::ScannedSong*> changed;
        changed.reserve(changed_at.size());
        for (std::size_t i : changed_at) changed.push_back(found[i].song.get());
        const bool bulk = use_bulk_import(changed.size(), found.size());
        if (bulk) {
          if (auto r = catalog::begin_bulk_import(db); !r) return r;
        }
        const std::uint64_t count = changed.size();
        progress(events, "importing", 0, count);
        std::vector<std::pair<std::string, std::string>> keys(changed.size());
        tbb::parallel_for(std::size_t{0}, changed.size(), [&](std::size_t i) {
          const auto& s = *changed[i];
          keys[i] = {catalog::search_norm_for(s.artist, s.title, s.filename),
                     catalog::make_group_key(s.artist, s.title)};
        });
        auto upsert = catalog::SongUpsert::prepare(db);
        if (!upsert) return std::unexpected(upsert.error());
        for (std::size_t i = 0; i < changed.size(); ++i) {
          if (auto r = upsert->run(*changed[i], keys[i].first, keys[i].second); !r) return r;
          const std::uint64_t done = i + 1;
          if (done % kWriteProgressEvery == 0) progress(events, "importing", done, count);
        }
        if (count > 0) progress(events, "importing", count, count);
        // Regroup before the triggers come back: its row updates then cost no index work, and the
        // rebuild below indexes the final rows.
        // With nothing written, the rows read for the sizes are the songs as they still are.
        const std::size_t stored_count = sizes.size();
        auto regrouped = catalog::regroup_all_versions_checking_paths(
            db, count == 0 ? sizes.take_rows() : std::nullopt);
        if (!regrouped) return std::unexpected(regrouped.error());
        if (bulk) {
          if (auto r = catalog::end_bulk_import(db); !r) return r;
        }
        outcome.imported = count;
        // Distinct walk paths each matched a distinct stored song, and the import only wrote
        // found paths.
        outcome.all_found = exact_paths && stored_found == stored_count && *regrouped;
        if (version) outcome.version = *version;
        return {};
      });
  if (!import) return std::unexpected(import.error());
  return outcome;
}

// Deletes the rows of files the walk did not find, keeping those under unreadable folders.
void prune_missing(catalog::Connection& db, const std::vector<Found>& found,
                   const ImportOutcome& imported) {
  const auto& kept_unreadable = imported.kept_unreadable;
  // Reading both tables again to find nothing to delete cost as much as the rest of a rescan.
  if (imported.all_found && imported.version) {
    const auto now = catalog::data_version(db);
    if (now && *now == *imported.version) return;
  }
  std::vector<std::string_view> keep;
  keep.reserve(found.size() + kept_unreadable.size());
  for (const auto& f : found) keep.push_back(f.filepath);
  for (const auto& p : kept_unreadable) keep.push_back(p);
  auto pruned = catalog::prune_songs_not_in(db, keep);
  if (!pruned) {
    log_line("catalog", "Prune of missing songs failed: " + pruned.error().message);
  } else if (*pruned > 0) {
    logf("catalog", "Pruned {} catalog entries whose files no longer exist", *pruned);
  }
}

// The folder saved as the setting, new brand codes appended, and the catalog's size after.
std::expected<std::int64_t, std::string> finish_scan(catalog::Connection& db,
                                                     const fs::path& root) {
  if (auto r = save_library_path_setting(db, root); !r) {
    return std::unexpected("Library path save error: " + r.error());
  }
  if (auto added = catalog::add_new_manufacturer_codes(db); !added) {
    log_line("catalog", "Manufacturer pref sync failed: " + catalog::display(added.error()));
  } else if (*added > 0) {
    logf("catalog", "Added {} new manufacturer code(s) to the brand priority list", *added);
  }
  return catalog::count_songs(db).value_or(0);
}

}  // namespace

PruneDecision decide_prune(std::size_t found,
                           const std::expected<std::int64_t, catalog::CatalogError>& catalogued) {
  // Without the catalog's size the guard cannot tell a wrong folder from a right one, so
  // nothing is removed.
  if (!catalogued) {
    log_line("catalog", "Could not count the catalog before the scan (" +
                            catalogued.error().message + ") — skipping prune");
    return {false, fmt::format("The catalog could not be counted before the scan ({}) — "
                               "nothing was removed. Scan again to remove missing songs.",
                               catalogued.error().message)};
  }
  const std::int64_t before = *catalogued;
  const auto found_count = static_cast<std::int64_t>(found);
  if (found == 0) {
    log_line("catalog", "Scan found no songs — skipping prune to protect the catalog");
    if (before <= 0) return {false, std::nullopt};
    return {false, fmt::format("Found 0 songs in this folder — catalog left untouched ({} songs "
                               "kept). Check the folder path.",
                               before)};
  }
  if (before > kGuardMinimumCatalog && found_count < before / 2) {
    logf("catalog",
         "Scan found only {} songs vs {} already catalogued — skipping prune, this looks like "
         "the wrong folder",
         found_count, before);
    return {false, fmt::format("This folder only has {} songs, but the catalog already has {} — "
                               "that looks like the wrong folder. Catalog left untouched; "
                               "nothing was removed.",
                               found_count, before)};
  }
  return {true, std::nullopt};
}

namespace {

// A scan frees nearly all it took, but the C library keeps freed memory in the arena of the thread
// that used it: a scan on the next of the application's pool threads and their parallel workers
// takes fresh memory again, and the resident size grew by the scan's whole working set with every
// rescan. Handing the free pages back after each scan keeps it level.
struct GiveBackFreedMemory {
  GiveBackFreedMemory() = default;
  GiveBackFreedMemory(const GiveBackFreedMemory&) = delete;
  GiveBackFreedMemory& operator=(const GiveBackFreedMemory&) = delete;
  ~GiveBackFreedMemory() {
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
  }
};

}  // namespace

std::expected<ScanSummary, std::string> scan_and_import_library(EventSink& events,
                                                                const fs::path& db_path,
                                                                const fs::path& root,
                                                                const TreeWalker& walker,
                                                                const StopFlag* stop) {
  // Declared first, so that it runs after everything below is freed.
  const GiveBackFreedMemory give_back;
  auto opened = open_scan_catalog(db_path);
  if (!opened) return std::unexpected(opened.error());
  catalog::Connection& db = *opened;
  const auto catalogued = catalog::count_songs(db);

  // A walk the stop cut short is not a picture of the library: nothing is parsed or written.
  WalkResult walk = walk_library(root, walker, stop);
  if (stop_requested(stop)) return std::unexpected(std::string(kStoppedText));
  const auto seen_version = catalog::data_version(db);
  auto known = StoredSizes::load(db);
  std::vector<Found> found = parse_found_files(events, root, walk, known ? &*known : nullptr, stop);
  if (stop_requested(stop)) return std::unexpected(std::string(kStoppedText));

  // The stop interrupts the import's statements: its one transaction rolls back.
  catalog::interrupt_on_stop(db, stop);
  auto imported = import_changes(events, db, root, walk, found, known, seen_version);
  catalog::interrupt_on_stop(db, nullptr);
  if (!imported && stop_requested(stop)) return std::unexpected(std::string(kStoppedText));
  if (!imported) return std::unexpected("Import error: " + imported.error().message);
  if (known) *known = {};  // not needed any more: give the memory back before the prune

  clear_duration_cache();

  // The prune guard: an empty or much smaller folder is more likely the wrong folder (or an
  // unplugged drive) than a library whose files all vanished.
  PruneDecision prune = decide_prune(found.size(), catalogued);
  if (prune.prune) prune_missing(db, found, *imported);

  auto total = finish_scan(db, root);
  if (!total) return std::unexpected(total.error());
  progress(events, "done", imported->imported, imported->imported);
  return ScanSummary{imported->imported, *total, std::move(prune.warning)};
}

}  // namespace orv::library
