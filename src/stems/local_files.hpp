#pragma once
// Where a stem job's zip lives on this PC: held for review in the pending folder beside the
// database, or added to the library's "Nimbral" folder; the table `nb_local_files` that
// remembers the name each job's zip was last saved under; and the moves between the two.
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/connection.hpp"
#include "stems/retitle.hpp"

namespace orv::stems {

inline constexpr std::string_view kPendingFolder = "Nimbral Pending";
inline constexpr std::string_view kNoLibraryFolder =
    "No karaoke library folder is set — scan your library first (Library tab → Choose Folder…)";

// The pending folder: "Nimbral Pending" in the database file's folder.
std::filesystem::path nb_pending_folder(const std::filesystem::path& db_path);
// The stem library folder: "Nimbral" in the karaoke library folder.
std::filesystem::path nb_stem_library_folder(const std::filesystem::path& library_root);

// A name that stays inside the folder it is joined to: not empty, not "." or "..", and without
// "/", "\" or NUL.
bool is_plain_file_name(std::string_view name);

std::expected<void, std::string> ensure_nb_local_files_table(catalog::Connection& db);
// Records (or replaces) the name the job's zip was saved under.
std::expected<void, std::string> nb_local_files_upsert(catalog::Connection& db,
                                                       std::string_view job_id,
                                                       std::string_view name);

// The names the job's zip may have, in the order they are tried: its track name's zip, its
// saved library name, its last saved name (duplicates kept).
std::expected<std::vector<std::string>, std::string> nb_job_file_names(catalog::Connection& db,
                                                                       std::string_view job_id);

struct NbFileLocation {
  enum class Kind { NotFound, Pending, Library };
  Kind kind = Kind::NotFound;
  std::filesystem::path path;  // the zip, for Pending and Library

  bool operator==(const NbFileLocation&) const = default;
};

// The library folder first (when given), then the pending folder; only plain names are tried,
// and only regular files (links followed) count.
NbFileLocation nb_find_job_file(const std::vector<std::string>& candidates,
                                const std::optional<std::filesystem::path>& stem_library,
                                const std::filesystem::path& pending);

// Looks the job's zip up on a connection of its own; without a karaoke library folder only the
// pending folder is searched.
std::expected<NbFileLocation, std::string> nb_locate_job_file(
    const std::filesystem::path& db_path, const std::optional<std::filesystem::path>& library_root,
    std::string_view job_id);

// `name` in `folder`, or "{stem} (2).{ext}" ... "(999)" when it is taken. Fails when every one
// of them is taken, rather than answering a name that would replace a library file.
std::expected<std::filesystem::path, std::string> nb_unique_library_path(
    const std::filesystem::path& folder, std::string_view name);

// Moves the held zip to `dest` (its folder created when missing) without ever replacing a file
// there: a rename that refuses an existing target, or across drives a copy to a temporary name
// of its own, renamed into place the same way, and then the removal of the source.
std::expected<void, std::string> nb_move_into_library(const std::filesystem::path& source,
                                                      const std::filesystem::path& dest);

// {job_id: "pending" | "library"} for every known job whose zip was found, in byte order.
std::expected<nlohmann::ordered_json, std::string> nb_local_state(
    const std::filesystem::path& db_path, const std::optional<std::filesystem::path>& library_root);

inline constexpr std::string_view kNotHeldForPath =
    "This track isn't waiting for review — download it for review first";
inline constexpr std::string_view kNotHeldForPreview = "This track isn't waiting for review";
inline constexpr std::string_view kNothingHeld = "Nothing is waiting for review for this track";

// The held zip's path, for the headphone preview.
std::expected<std::filesystem::path, std::string> nb_pending_path(
    const std::filesystem::path& db_path, const std::optional<std::filesystem::path>& library_root,
    std::string_view job_id);

// Deletes the held zip; a job that is not held is left alone.
std::expected<void, std::string> nb_pending_discard(
    const std::filesystem::path& db_path, const std::optional<std::filesystem::path>& library_root,
    std::string_view job_id);

// Moves the held zip into the stem library folder under its track name (numbered when that name
// is taken by something that is not the job's zip), records the name, and when the name changed
// starts a detached retitle ("after add") if a key is set. A zip already in the library is
// answered as it is. Answers the library zip's path.
std::expected<std::filesystem::path, std::string> nb_pending_add_to_library(
    const std::filesystem::path& db_path, const std::optional<std::filesystem::path>& library_root,
    std::string_view job_id, const Spawner& spawn);

}  // namespace orv::stems
