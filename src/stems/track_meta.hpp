#pragma once
// The local record of every stem job: its track number, the artist and title the host gave it,
// and the name of its zip in the library's stem folder once it is there. Number, artist and
// title make the track's name ("NB-0007 - Artist - Title"), which names its zips.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "catalog/connection.hpp"
#include "core/guarded.hpp"
#include "library/library_setting.hpp"

namespace orv::stems {

// The folder inside the karaoke library that holds the tracks added from the service.
inline constexpr std::string_view kStemLibraryFolder = "Nimbral";

inline constexpr std::string_view kArtistTitleRequired = "Artist and title are both required";

// Creates the table `nb_track_meta` when missing. The error is the database's text.
std::expected<void, std::string> ensure_nb_track_meta_table(catalog::Connection& db);

// An artist or title made fit for a file name: the characters Windows forbids in names and the
// control characters dropped, white space (tabs and line breaks included) collapsed to single
// spaces, the ends trimmed, and trailing dots and spaces removed. May be empty.
std::string nb_clean_name_part(std::string_view text);

// "NB-" and the number padded to four digits: the track's code on its title screen.
std::string nb_retitle_code(std::int64_t seq);
// "NB-0007 - Artist - Title".
std::string nb_track_name(std::int64_t seq, std::string_view artist, std::string_view title);

struct TrackMetaRow {
  std::int64_t seq = 0;
  std::string artist;
  std::string title;
  std::optional<std::string> saved_name;
};

// The job's row, none when it has none. The table must exist.
std::expected<std::optional<TrackMetaRow>, std::string> read_track_meta(catalog::Connection& db,
                                                                        std::string_view job_id);

// "UPDATE nb_track_meta SET saved_name = ?2 WHERE job_id = ?1" (nothing for a job without row).
std::expected<void, std::string> set_track_saved_name(catalog::Connection& db,
                                                      std::string_view job_id,
                                                      std::string_view saved_name);

// A library zip whose title screen should be redrawn after its name changed.
struct RetitleOrder {
  std::filesystem::path zip;
  std::string artist;
  std::string title;
  std::string code;
};
// Starts a retitle that nobody waits for (the caller's choice of key and runtime).
using RetitleLauncher = std::function<void(RetitleOrder)>;

struct UpsertHooks {
  // Called with the library zip after the row is written, when the track is in the library.
  RetitleLauncher retitle;
  // Called once the number is settled, before the row is written (tests use it to race).
  std::function<void(std::int64_t seq)> numbered;
};

// Gives the job its record: a new job gets the next number (highest so far + 1); a known job
// keeps its number and gets the new artist and title. A job already in the library has its zip
// renamed after the new name (never over another file) and retitled. Numbering, the rename and
// the write happen inside one write transaction, so two jobs never get one number.
// Answers {"name": track name, "seq": number}.
std::expected<nlohmann::ordered_json, std::string> nb_track_meta_upsert(
    std::string_view job_id, std::string_view artist, std::string_view title,
    Guarded<catalog::DbState>& db, Guarded<library::LibraryWatcherState>& watcher,
    const UpsertHooks& hooks);

// Every record as {job_id: {"artist", "seq", "title"}}, in byte order of the ids.
std::expected<nlohmann::ordered_json, std::string> nb_track_meta_all(
    const std::filesystem::path& db_path);

}  // namespace orv::stems
