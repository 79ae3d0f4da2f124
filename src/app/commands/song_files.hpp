#pragma once
// The file steps every request command takes before a song enters the line: the path the
// interface sent becomes an existing file (absolute, or under the karaoke library folder), a
// zipped song is checked (a broken one leaves the catalog, goes to quarantine when it lies in the
// library, and another version of the song is queued when one works), and the chosen file is
// registered under the song key.
//
// The first two run before the show's lock is taken; registration runs under it.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_states.hpp"
#include "core/events.hpp"
#include "core/guarded.hpp"
#include "library/library_setting.hpp"
#include "rotation/line.hpp"

namespace orv::app {

// The file to play for `path`: the path itself when absolute, else joined to the library folder;
// it must exist (a folder passes). Ill-formed UTF-8 in the answer becomes U+FFFD. Refusals: the
// relative-path text (no library folder) and the not-found text (quoting the joined path).
std::expected<std::string, std::string> resolve_song_file_path(
    std::string_view path, const std::optional<std::filesystem::path>& library);

// Refuses a song file that is not a regular file ("Not a regular file: {path}"): a FIFO, a socket,
// a device or a folder would hold the player's thread, or fail, when its turn comes. Only the
// kind is judged (core/regular_file.hpp, without waiting on the file); a file that cannot be
// opened for another reason is for the player to report.
std::expected<void, std::string> refuse_non_regular_song(const std::string& path);

// True when `file` lies inside `library` once both are made absolute and normalised, so a path
// that climbs out through ".." counts as outside. `relative` receives the part below the folder
// with "/" separators.
bool path_inside_library(const std::filesystem::path& file, const std::filesystem::path& library,
                         std::string* relative = nullptr);

// The path to queue for a request: `resolved` unless it is a zip that fails its probe. A broken
// zip's catalog row (looked up by `requested`, the path as the command received it) and its
// version links are deleted, the file is quarantined as "corrupt" when it lies in the library,
// and the first other version of the song that resolves and passes is answered instead. Either
// way the operator hears of it through "queue-verify-notice"; without a working version the
// answer is the notice's text as the refusal. Holds the DbState lock for the database work only.
std::expected<std::string, std::string> verify_request_file(
    EventSink& events, DbStateCell& db, const std::optional<std::filesystem::path>& library,
    std::string_view requested, const std::string& resolved, std::string_view title,
    std::string_view artist);

// The steps before the show is locked, in order: the library folder, the resolve, the file's
// kind (refuse_non_regular_song), the zip check. The answer is the path to queue, or the first
// refusal.
std::expected<std::string, std::string> check_request_file(EventSink& events,
                                                           LibraryWatcherStateCell& watcher,
                                                           DbStateCell& db, std::string_view path,
                                                           std::string_view title,
                                                           std::string_view artist);

// Records `path` for the song of (artist, title), replacing an earlier file of the same song
// key, and answers the song to queue with a fresh request id and the label "{artist} - {title}".
// Entries no song of `show` names any more are swept first when the map has outgrown the show
// (show::sweep_song_files). The caller holds the show's lock.
rotation::LineSong register_song_file(SongFilesState& song_files, const show::LineShow& show,
                                      const std::string& path, const std::string& title,
                                      const std::string& artist);

// "queue-verify-notice" {title, artist, message} to every window.
void emit_queue_verify_notice(EventSink& events, std::string_view title, std::string_view artist,
                              std::string_view message);

}  // namespace orv::app
