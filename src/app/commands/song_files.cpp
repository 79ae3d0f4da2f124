/*
 * Turns the path of a request into a file that can be queued, then records that file under its
 * song's key. `check_request_file` chains the steps and passes on the first refusal; only a zip
 * that fails its probe leads to changes in the catalog and the library folder.
 * `register_song_file` is a separate, later call under the show's lock, and it updates the file
 * map and the label cache together so the two agree.
 */
#include "app/commands/song_files.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <vector>

#include "catalog/init.hpp"
#include "catalog/migrations.hpp"
#include "catalog/song_queries.hpp"
#include "catalog/song_writes.hpp"
#include "core/ascii.hpp"
#include "core/regular_file.hpp"
#include "core/song_key.hpp"
#include "core/text.hpp"
#include "library/quarantine.hpp"
#include "show/song_caches.hpp"
#include "zip/zip_probe.hpp"

namespace orv::app {
namespace fs = std::filesystem;

namespace {

// Both notes are spliced into the middle of the operator's message and followed by "and removed
// from the library", hence the lower case and the missing full stop.
constexpr std::string_view kNotQuarantined =
    "the file could not be quarantined (outside the library folder)";
constexpr std::string_view kQuarantined = "the file was moved to the Quarantine folder";

// Works on the text of the path: "a/b/../c" becomes "a/c", symbolic links are not followed and the
// file need not exist. If the absolute path cannot be formed, the path is normalised as given.
fs::path normalised(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  return (ec ? p : abs).lexically_normal();
}

// What the catalog knows of a broken file: the other versions of its song, in the group's order.
// The row and its version links are deleted on the way; database failures only cut this short.
std::vector<catalog::CatalogSong> drop_broken_row(DbStateCell& db, std::string_view requested) {
  std::vector<catalog::CatalogSong> alternatives;
  auto state = db.lock();
  auto conn = catalog::open_host_db(*state);
  if (!conn) return alternatives;
  catalog::Connection& c = **conn;
  // The versions must be read before the delete below, because the group id comes from the row
  // that is about to go. A group id of 0 or less means the song has no other versions to offer.
  if (auto found = catalog::get_song_by_filepath(c, requested)) {
    if (const auto& row = *found; row && row->version_group_id > 0) {
      if (auto versions = catalog::get_song_versions(c, row->version_group_id)) {
        for (auto& v : *versions)
          if (v.filepath != row->filepath) alternatives.push_back(std::move(v));
      }
    }
  }
  // The links are repaired only after a delete that reported success. A failed repair is ignored,
  // since the alternatives are already in hand.
  if (catalog::delete_song_by_path(c, requested)) (void)catalog::repair_version_groups(c);
  return alternatives;
}

}  // namespace

std::expected<std::string, std::string> resolve_song_file_path(
    std::string_view path, const std::optional<fs::path>& library) {
  fs::path candidate{std::string(path)};
  if (!candidate.is_absolute()) {
    if (!library) {
      return std::unexpected(
          fmt::format("Song file path is relative ({}) but no karaoke library folder is selected. "
                      "Browse/scan the library folder again.",
                      echoed(path)));
    }
    // With the library at /songs, "A/b.zip" becomes /songs/A/b.zip.
    candidate = *library / candidate;
  }
  std::error_code ec;
  // The error_code form does not throw on a file system error, so an unreadable folder ends in the
  // same not-found text as a missing file. Links are followed, so a dangling one counts as
  // missing.
  const auto st = fs::status(candidate, ec);
  if (ec || !fs::exists(st)) {
    return std::unexpected(fmt::format(
        "Song file not found: {}. Browse/scan the exact karaoke library folder that contains "
        "this file.",
        echoed(sanitize_utf8(candidate.string()))));
  }
  return sanitize_utf8(candidate.string());
}

std::expected<void, std::string> refuse_non_regular_song(const std::string& path) {
  auto checked = check_regular_file(path);
  if (!checked && is_not_regular_file(checked.error()))
    return std::unexpected(not_regular_file_text(path));
  return {};
}

bool path_inside_library(const fs::path& file, const fs::path& library, std::string* relative) {
  // Whole path components are compared: against /songs, /songs/A/b.zip gives A/b.zip, while
  // /songs2/x gives ../songs2/x and is refused. The result is empty when no relative path exists,
  // such as between two drives, and "." when the file is the library folder itself.
  const fs::path rel = normalised(file).lexically_relative(normalised(library));
  if (rel.empty() || rel == ".") return false;
  for (const auto& part : rel)
    if (part == "..") return false;
  if (relative) {
    std::string text = rel.generic_string();
    std::replace(text.begin(), text.end(), '\\', '/');
    *relative = std::move(text);
  }
  return true;
}

std::expected<std::string, std::string> verify_request_file(EventSink& events, DbStateCell& db,
                                                            const std::optional<fs::path>& library,
                                                            std::string_view requested,
                                                            const std::string& resolved,
                                                            std::string_view title,
                                                            std::string_view artist) {
  if (!ascii_iends_with(resolved, ".zip")) return resolved;
  // The probe answers with a description of the fault, so an empty answer means the zip passed.
  const auto problem = zip::probe_zip_song(resolved);
  if (!problem) return resolved;

  // The database lock is released when this returns, so neither the file move nor the probing of
  // other versions below holds it.
  const auto alternatives = drop_broken_row(db, requested);

  // Starts from the worse outcome and changes only when a file was really moved; a file outside
  // the library or a failed move keeps the first note.
  std::string_view note = kNotQuarantined;
  std::string relative;
  if (library && path_inside_library(resolved, *library, &relative)) {
    const auto outcome = library::quarantine_files(*library, {relative}, "corrupt");
    if (!outcome.moved.empty()) note = kQuarantined;
  }

  // The first usable version wins. One that does not resolve or fails its probe is merely skipped,
  // its row and file left alone; one that is not a zip needs only to exist.
  for (const auto& alt : alternatives) {
    auto path = resolve_song_file_path(alt.filepath, library);
    if (!path) continue;
    if (ascii_iends_with(*path, ".zip") && zip::probe_zip_song(*path)) continue;
    const std::string message = fmt::format(
        "Bad file for \u201c{} - {}\u201d ({}) \u2014 {} and removed from the library. Queued "
        "the {} version instead.",
        artist, title, *problem, note, alt.manufacturer_code);
    emit_queue_verify_notice(events, title, artist, message);
    return *path;
  }
  std::string message = fmt::format(
      "\u201c{} - {}\u201d failed its file check ({}) \u2014 {} and removed from the library. No "
      "working alternate version is available.",
      artist, title, *problem, note);
  // Emitted before the return, which moves the text out.
  emit_queue_verify_notice(events, title, artist, message);
  return std::unexpected(std::move(message));
}

std::expected<std::string, std::string> check_request_file(EventSink& events,
                                                           LibraryWatcherStateCell& watcher,
                                                           DbStateCell& db, std::string_view path,
                                                           std::string_view title,
                                                           std::string_view artist) {
  // Read once, so the path is resolved and the quarantine decided against the same folder.
  const auto library = library::current_library_root(watcher, db);
  auto resolved = resolve_song_file_path(path, library);
  if (!resolved) return resolved;
  if (auto regular = refuse_non_regular_song(*resolved); !regular)
    return std::unexpected(std::move(regular.error()));
  return verify_request_file(events, db, library, path, *resolved, title, artist);
}

rotation::LineSong register_song_file(SongFilesState& song_files, const show::LineShow& show,
                                      const std::string& path, const std::string& title,
                                      const std::string& artist) {
  // The key depends on artist and title alone, so two versions of a song share one entry and the
  // path registered last is the one found.
  const Uuid song_id = song_key_uuid(artist, title);
  const std::string key = song_id.str();
  show::SongFileInfo info{path, title, artist};
  // This lock is taken before the label cache's, with the show's already held by the caller; other
  // code that needs several of them must keep that order to avoid a deadlock.
  auto files = song_files.lock();
  // Keep the titles the rotation snapshots read in step, once start-up has set them up.
  auto labels = show::song_label_cache().lock();
  auto& label_cache = *labels;
  show::SongFiles* label_files = label_cache ? &*label_cache : nullptr;
  // The sweep must come before the insert. The new song is not in the show yet, as the caller
  // queues it after this returns, so a later sweep could drop the entry just made.
  show::sweep_song_files(show, *files, label_files);
  files->insert_or_assign(key, info);
  if (label_files) label_files->insert_or_assign(key, std::move(info));
  // Queueing the same song twice gives two request ids but one song id.
  return rotation::LineSong{Uuid::v4(), song_id, artist + " - " + title};
}

void emit_queue_verify_notice(EventSink& events, std::string_view title, std::string_view artist,
                              std::string_view message) {
  nlohmann::ordered_json payload;
  payload["title"] = title;
  payload["artist"] = artist;
  payload["message"] = message;
  events.emit("queue-verify-notice", payload);
}

}  // namespace orv::app
