/*
 * Lists and searches a folder of break music, taking artist, title and format from the file names.
 * Both commands first refuse a folder that overlaps the saved karaoke folder, then collect and
 * sort tracks, and last add tempo and key from the database. Browsing reads a single directory,
 * while searching walks the whole tree and reuses the parsed names of an unchanged folder from a
 * process-wide cache. The database is locked once for the setting and once for the analysis, not
 * during the disk work between them.
 */
#include "library/break_library.hpp"

#include <dirent.h>
#include <oneapi/tbb/parallel_for.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>

#include "catalog/init.hpp"
#include "catalog/text_keys.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "library/dir_walk.hpp"
#include "library/library_paths.hpp"
#include "library/library_setting.hpp"
#include "library/unicode_text.hpp"

namespace orv::library {
namespace {

using Json = nlohmann::ordered_json;

// Cuts at the last dot, so "a.b.mp3" gives "a.b", while a name whose only dot comes first, such as
// ".mp3", stays whole. The text is cleaned after the cut, so the result is valid UTF-8 whatever
// bytes the name holds.
std::string stem_text(const fs::path& file_name) {
  const std::string name = file_name.filename().native();
  const std::size_t dot = name.rfind('.');
  if (name == ".." || dot == std::string::npos || dot == 0) return sanitize_utf8(name);
  return sanitize_utf8(std::string_view(name).substr(0, dot));
}

std::string collapse(std::string_view text) {
  return catalog::collapse_white_space(text);
}

// Resolving fails for a path that does not exist; the path is then used as written.
fs::path canonical_or_same(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  return ec ? p : c;
}

// Byte-wise on lower-cased keys; stable so equal keys keep directory order.
template <typename T, typename Key>
void sort_by_keys(std::vector<T>& items, Key key) {
  // Each key is made once per item instead of in every comparison, and carries the item's index.
  // Every index occurs once, so each item is moved out exactly once below.
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) keys.emplace_back(key(items[i]), i);
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<T> sorted;
  sorted.reserve(items.size());
  for (const auto& k : keys) sorted.push_back(std::move(items[k.second]));
  items = std::move(sorted);
}

// Artist, then title: the NUL keeps "ab"+"c" apart from "a"+"bc".
std::string track_sort_key(const std::string& artist, const std::string& title) {
  return lower_unicode(artist) + '\0' + lower_unicode(title);
}

// What a scan remembers of a file to tell whether it has changed. A file that could not be
// examined has no time and size 0.
struct BreakScanStamp {
  fs::path path;
  std::optional<std::int64_t> modified;
  std::uint64_t size = 0;
};

// Two missing times compare equal, so a file that could not be examined in either scan counts as
// unchanged.
bool same_stamp(const BreakScanStamp& a, const BreakScanStamp& b) {
  return path_components(a.path) == path_components(b.path) && a.modified == b.modified &&
         a.size == b.size;
}

// The two lists run in parallel: song i was made from stamp i.
struct CachedScan {
  std::vector<BreakScanStamp> stamps;
  std::vector<catalog::ScannedSong> songs;
};

struct BreakScanCache {
  std::mutex mutex;
  std::map<std::vector<std::string>, CachedScan> entries;  // by the folder's components
};

// Never deleted, so a scan still running while the process exits cannot meet a destroyed map or
// mutex.
BreakScanCache& break_scan_cache() {
  static BreakScanCache* cache = new BreakScanCache();  // lives until the process ends
  return *cache;
}

// Works from the stamp alone and shares nothing with other calls, which lets the scan run it on
// several threads at once.
catalog::ScannedSong song_of(const BreakScanStamp& stamp) {
  const BreakTrackName n = break_track_name(stamp.path);
  catalog::ScannedSong s;
  s.artist = n.artist;
  s.title = n.title;
  s.format = n.format;
  s.filename = path_text(stamp.path.filename());
  s.filepath = path_text(stamp.path);
  s.file_size = static_cast<std::int64_t>(stamp.size);
  return s;
}

// Gives one result per track, in the given order, with tempo and key left empty where the lookup
// finds nothing. A failure to open the database is reported through `opened` and the list is then
// empty, so callers must check `opened` before using it. One connection serves all the tracks.
std::vector<BreakLibraryTrack> with_analysis(Guarded<catalog::DbState>& db,
                                             const std::vector<catalog::DeckTrack>& tracks,
                                             std::expected<void, std::string>& opened) {
  std::vector<BreakLibraryTrack> out;
  out.reserve(tracks.size());
  db.with([&](catalog::DbState& state) {
    auto conn = catalog::open_host_db(state);
    if (!conn) {
      opened = std::unexpected(conn.error());
      return;
    }
    for (const auto& t : tracks) {
      BreakLibraryTrack b{t.filepath, t.artist, t.title, t.format, std::nullopt, std::nullopt};
      if (auto found = catalog::lookup_bpm_key(**conn, t.filepath)) {
        b.bpm = found->first;
        b.key_camelot = found->second;
      }
      out.push_back(std::move(b));
    }
  });
  return out;
}

// The saved karaoke folder (a failed read counts as none), for the overlap check.
std::expected<std::optional<std::string>, std::string> karaoke_folder(
    Guarded<catalog::DbState>& db) {
  // A database that cannot be opened is an error here, unlike a failed read, so the commands stop
  // instead of going on without the overlap check.
  return db.with(
      [](catalog::DbState& state) -> std::expected<std::optional<std::string>, std::string> {
        auto conn = catalog::open_host_db(state);
        if (!conn) return std::unexpected(conn.error());
        auto value = read_library_path_setting(**conn);
        if (!value) return std::optional<std::string>();
        return *value;
      });
}

}  // namespace

bool is_break_audio_file(const fs::path& path) {
  const std::string e = lower_extension(path);
  return e == "mp3" || e == "wav" || e == "m4a" || e == "ogg" || e == "flac";
}

// Underscores become spaces first, so that "A_-_B" is split as well. The first separator decides:
// "Some_Band - Song - Live.mp3" gives the artist "Some Band", the title "Song - Live" and the
// format "MP3". Without a separator the whole stem is the title.
BreakTrackName break_track_name(const fs::path& file_name) {
  std::string stem = stem_text(file_name);
  std::replace(stem.begin(), stem.end(), '_', ' ');
  BreakTrackName out;
  if (const std::size_t sep = stem.find(" - "); sep != std::string::npos) {
    out.artist = collapse(std::string_view(stem).substr(0, sep));
    out.title = collapse(std::string_view(stem).substr(sep + 3));
  } else {
    out.artist = "Unknown Artist";
    out.title = collapse(stem);
  }
  if (auto ext = file_extension(file_name)) out.format = upper_unicode(*ext);
  return out;
}

// The JSON library finds this by argument type when the commands write `Json(t)`. Both analysis
// keys are present in every object, as null when unknown.
void to_json(Json& j, const BreakLibraryTrack& t) {
  j = Json::object();
  j["filepath"] = t.filepath;
  j["artist"] = t.artist;
  j["title"] = t.title;
  j["format"] = t.format;
  j["bpm"] = t.bpm ? Json(*t.bpm) : Json(nullptr);
  j["key_camelot"] = t.key_camelot ? Json(*t.key_camelot) : Json(nullptr);
}

// Tested in both directions, since either folder may contain the other: "/music" and
// "/music/karaoke" are refused whichever is the break folder. Both are resolved first, so a
// symbolic link does not hide an overlap. With no karaoke folder set there is nothing to overlap.
std::expected<void, std::string> check_break_library_separate(
    std::string_view break_folder, const std::optional<std::string>& karaoke_folder) {
  if (!karaoke_folder) return {};
  const fs::path b = canonical_or_same(fs::path(std::string(break_folder)));
  const fs::path k = canonical_or_same(fs::path(*karaoke_folder));
  if (path_starts_with(b, k) || path_starts_with(k, b)) {
    return std::unexpected(fmt::format(
        "\"{}\" overlaps your karaoke library (\"{}\"). Break music must live in its own folder "
        "— karaoke tracks are not filler tracks.",
        break_folder, *karaoke_folder));
  }
  return {};
}

std::expected<BreakDirListing, std::string> list_break_track_dir(const fs::path& library,
                                                                 const fs::path& folder) {
  const fs::path target = folder.empty() ? library : folder;
  std::error_code ec;
  // Library and target are both resolved before they are compared, so ".." or a symbolic link that
  // leads out of the library is refused. A path that cannot be resolved gets the same error.
  const fs::path lib_canon = fs::canonical(library, ec);
  if (ec) return std::unexpected(std::string(kOutsideBreakLibrary));
  const fs::path target_canon = fs::canonical(target, ec);
  if (ec || !path_starts_with(target_canon, lib_canon)) {
    return std::unexpected(std::string(kOutsideBreakLibrary));
  }
  const fs::path current = canonical_or_same(target);
  const fs::path lib_again = canonical_or_same(library);

  BreakDirListing out;
  out.current = path_text(current);
  // The parent is left unset at the library's own root, so browsing upwards ends there.
  if (path_components(current) != path_components(lib_again)) {
    out.parent = path_text(current.parent_path());
  }

  DIR* d = ::opendir(current.c_str());
  if (d == nullptr) return out;  // a file, or gone: an empty listing
  while (dirent* e = ::readdir(d)) {
    const std::string raw = e->d_name;
    // The cleaned name is for display and the dot test, while the path is joined from the raw
    // bytes, because a cleaned name might no longer match the file on disk. The dot test also
    // drops "." and "..".
    const std::string name = sanitize_utf8(raw);
    if (name.starts_with('.')) continue;
    const fs::path full = current / raw;
    unsigned char type = e->d_type;
    // Some file systems do not report the type with the entry. `lstat` does not follow links, so a
    // link is still seen as one and is left out below, like the links whose type was reported.
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::lstat(full.c_str(), &st) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
    }
    if (type == DT_DIR) {
      out.folders.push_back(BreakFolder{name, path_text(full)});
    } else if (type != DT_LNK && is_break_audio_file(full)) {
      const BreakTrackName n = break_track_name(full);
      out.tracks.push_back(catalog::DeckTrack{path_text(full), n.artist, n.title, n.format});
    }
    // Folders and tracks share one limit, and it applies in directory order, before sorting. A
    // listing cut short therefore holds the entries read first, not the first by name.
    if (out.folders.size() + out.tracks.size() >= kMaxListingEntries) break;
  }
  ::closedir(d);
  sort_by_keys(out.folders, [](const BreakFolder& f) { return lower_unicode(f.name); });
  sort_by_keys(out.tracks,
               [](const catalog::DeckTrack& t) { return track_sort_key(t.artist, t.title); });
  return out;
}

// Walks the tree on every call, since only the walk can show whether something changed; a cache
// hit saves the parsing of names, not the reading of directories.
std::vector<catalog::ScannedSong> scan_break_track_library(const fs::path& folder) {
  std::vector<BreakScanStamp> stamps;
  walk_tree(
      folder,
      [&](const WalkEntry& e) {
        if (e.type != EntryType::File || !is_break_audio_file(e.path)) return;
        BreakScanStamp s{e.path, std::nullopt, 0};
        // Uses the details the walk already fetched, if there are any. A file that cannot be
        // examined is still kept, without time and size.
        if (auto st = e.stat ? e.stat : stat_no_follow(e.path)) {
          s.modified = st->mtime_ns;
          s.size = st->size;
        }
        stamps.push_back(std::move(s));
      },
      [](const WalkError& err) { log_line("break-scan", "walk error: " + err.message); }, true);
  {
    // Ordering by path makes the result independent of directory order, and the cache check needs
    // it too, because it compares the old and new stamps position by position.
    std::vector<std::pair<std::vector<std::string>, std::size_t>> order;
    order.reserve(stamps.size());
    for (std::size_t i = 0; i < stamps.size(); ++i) {
      order.emplace_back(path_components(stamps[i].path), i);
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<BreakScanStamp> sorted;
    sorted.reserve(stamps.size());
    for (const auto& o : order) sorted.push_back(std::move(stamps[o.second]));
    stamps = std::move(sorted);
  }

  BreakScanCache& cache = break_scan_cache();
  const auto key = path_components(folder);
  {
    // Held only for the lookup and the copying of the songs, not while names are parsed. Two scans
    // of one folder may thus both do the work, and the later one replaces the entry.
    std::lock_guard<std::mutex> g(cache.mutex);
    if (auto it = cache.entries.find(key); it != cache.entries.end()) {
      const auto& cached = it->second.stamps;
      if (cached.size() == stamps.size() &&
          std::equal(cached.begin(), cached.end(), stamps.begin(), same_stamp)) {
        return it->second.songs;
      }
    }
  }
  // Sized in advance so that each task writes only its own element: no lock is needed, and the
  // songs keep the order of the stamps.
  std::vector<catalog::ScannedSong> songs(stamps.size());
  tbb::parallel_for(std::size_t{0}, stamps.size(),
                    [&](std::size_t i) { songs[i] = song_of(stamps[i]); });
  {
    std::lock_guard<std::mutex> g(cache.mutex);
    // The whole entry is replaced, so files that have gone do not linger in it.
    cache.entries[key] = CachedScan{stamps, songs};
  }
  return songs;
}

std::expected<Json, std::string> list_break_track_dir_cmd(Guarded<catalog::DbState>& db,
                                                          std::string_view library_path,
                                                          std::string_view dir_path) {
  auto karaoke = karaoke_folder(db);
  if (!karaoke) return std::unexpected(karaoke.error());
  if (auto r = check_break_library_separate(library_path, *karaoke); !r) {
    return std::unexpected(r.error());
  }
  // A blank folder means the library's root. Otherwise the path is passed on untrimmed, as spaces
  // may belong to the name.
  const std::string_view folder = trim_unicode(dir_path).empty() ? library_path : dir_path;
  auto listing =
      list_break_track_dir(fs::path(std::string(library_path)), fs::path(std::string(folder)));
  if (!listing) return std::unexpected(listing.error());
  std::expected<void, std::string> opened;
  const auto tracks = with_analysis(db, listing->tracks, opened);
  if (!opened) return std::unexpected(opened.error());
  Json j = Json::object();
  j["current"] = listing->current;
  const auto& parent = listing->parent;
  j["parent"] = parent ? Json(*parent) : Json(nullptr);
  j["folders"] = Json::array();
  for (const auto& f : listing->folders) {
    Json o;
    o["name"] = f.name;
    o["filepath"] = f.filepath;
    j["folders"].push_back(std::move(o));
  }
  j["tracks"] = Json::array();
  for (const auto& t : tracks) j["tracks"].push_back(Json(t));
  return j;
}

// Finds the query anywhere in the artist, title or file name, ignoring case; a blank query matches
// every track.
std::expected<Json, std::string> search_break_track_library_cmd(Guarded<catalog::DbState>& db,
                                                                std::string_view library_path,
                                                                std::string_view query) {
  const std::string needle = lower_unicode(trim_unicode(query));
  auto karaoke = karaoke_folder(db);
  if (!karaoke) return std::unexpected(karaoke.error());
  if (auto r = check_break_library_separate(library_path, *karaoke); !r) {
    return std::unexpected(r.error());
  }
  const auto songs = scan_break_track_library(fs::path(std::string(library_path)));
  std::vector<catalog::DeckTrack> hits;
  for (const auto& s : songs) {
    // The file name is tested as well because parsing changes the text: "my_song" finds
    // "My_Song.mp3" only there, its title being "My Song".
    if (needle.empty() || lower_unicode(s.artist).find(needle) != std::string::npos ||
        lower_unicode(s.title).find(needle) != std::string::npos ||
        lower_unicode(s.filename).find(needle) != std::string::npos) {
      hits.push_back(catalog::DeckTrack{s.filepath, s.artist, s.title, s.format});
    }
  }
  // Sorted before the cut, so the results kept are the first by artist and title, and cut before
  // the analysis, so that no lookup is spent on a dropped track.
  sort_by_keys(hits, [](const catalog::DeckTrack& t) { return track_sort_key(t.artist, t.title); });
  if (hits.size() > kMaxSearchResults) hits.resize(kMaxSearchResults);
  std::expected<void, std::string> opened;
  const auto tracks = with_analysis(db, hits, opened);
  if (!opened) return std::unexpected(opened.error());
  Json j = Json::array();
  for (const auto& t : tracks) j.push_back(Json(t));
  return j;
}

}  // namespace orv::library
