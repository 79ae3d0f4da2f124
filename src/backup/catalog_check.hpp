#pragma once
// Whether a backup's catalog copy can be put in place of the live catalog: read-only checks of
// the copy itself, then a trial run of this build's own schema upgrades on a scratch copy of it,
// compared with a catalog this build makes from nothing. A catalog that passes is one the next
// start can open, upgrade and use; one that fails is refused before anything is staged.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "catalog/connection.hpp"
#include "core/stop_flag.hpp"

namespace orv::backup {

// A backup's catalog copy, read-only and never through a link. Its schema is not ours until it
// is restored: nothing in it may run functions with side effects while it is read.
catalog::Connection open_backup_catalog(const std::filesystem::path& db_file);

// The song count of `db_file` once it passes, or the refusal's text, each "The backup's catalog
// database {what} — refusing to restore it", some followed by " ({detail})":
//   - "is damaged" with what SQLite's integrity check or the full-text index's own check found;
//   - "has no songs table";
//   - "holds the view {name}, which Orvella does not make", and the same of a trigger (only the
//     full-text triggers of songs are this program's);
//   - "can't be brought up to date" with why, when this build's upgrades fail on it;
//   - "has no {table} table" or "has no column {column} in its {table} table" when, upgraded,
//     it still lacks what a new catalog of this build has;
//   - "can't be checked" with why, when the scratch copy cannot be made.
// A catalog of an earlier build (a lower user_version, columns the upgrades add, the full-text
// index of an older form) and one of a later build (a higher user_version) pass. `scratch` is a
// file name the trial may use; it is removed again, as are its companions. A set `stop`
// interrupts the checks' statements, and whatever fails while it is set answers kStoppedText.
std::expected<std::int64_t, std::string> check_restorable_catalog(
    const std::filesystem::path& db_file, const std::filesystem::path& scratch,
    const StopFlag* stop = nullptr);

}  // namespace orv::backup
