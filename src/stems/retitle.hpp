#pragma once
// Bringing a track zip's inside in line with its name: the service redraws the CD+G title screen
// with the artist, title and track code, and the .cdg, .mp3 and .txt members are renamed after
// the zip. The zip is rewritten through "<name>.zip.tmp" beside it and one rename, so readers see
// the old archive or the new one, never a mix.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "stems/keyed_locks.hpp"
#include "stems/track_meta.hpp"

namespace orv::stems {

inline constexpr std::string_view kNoCdgMember = "zip has no .cdg";
inline constexpr std::string_view kCdgLengthMismatch =
    "retitled CDG length mismatch — leaving zip untouched";

// Whoever rewrites a track zip in place holds its lock, so two writers never interleave:
// process-wide, as the files are.
KeyedLocks& nb_zip_locks();
std::string nb_zip_lock_key(const std::filesystem::path& zip);

// The member names after the renaming: `names` in archive order, `new_base` the stem of the
// zip's own file name. Members other than .cdg, .mp3 and .txt keep their names.
std::vector<std::string> nb_retitled_member_names(const std::vector<std::string>& names,
                                                  std::string_view new_base);

// Redraws the zip's title screen through POST /api/retitle and renames its members. Two runs on
// one zip wait for each other. On failure the zip is as it was and no temporary file is left.
std::expected<void, std::string> nb_retitle_zip(std::string_view key,
                                                const std::filesystem::path& zip,
                                                std::string_view artist, std::string_view title,
                                                std::string_view code);

// Runs work that nobody waits for (the runtime's blocking pool, in the application).
using Spawner = std::function<void(std::move_only_function<void()>)>;

// Runs the retitle as detached work; a failure becomes one stderr line
// "Nimbral retitle after {after} failed: {}" and changes nothing else.
void spawn_retitle(const Spawner& spawn, std::string key, RetitleOrder order, std::string after);

// The launcher that the rename of a library track uses: reads the key when a retitle is due and
// starts it detached ("after rename"); without a key nothing is started and nothing said.
RetitleLauncher nb_rename_retitles(std::filesystem::path db_path, Spawner spawn);

}  // namespace orv::stems
