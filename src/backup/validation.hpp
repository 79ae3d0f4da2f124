#pragma once
// Validating a backup folder: every reader of a backup (inspection, restore, the automatic
// listing) starts here, and nothing here changes the folder.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "backup/backup_format.hpp"

namespace orv::backup {

// Checks the manifest, every listed file and its digest, and counts the catalog copy's songs
// (opened read-only, its schema untrusted). Refused, each with its own text: a manifest that
// lists a name no backup is made of, or one name twice; a listed file that is missing, that is
// something else than a regular file (a link, a folder, a FIFO), that is hard-linked to another
// file, or whose size or digest is not the listed one; and a folder that holds anything the
// manifest does not list. Nothing outside the folder is ever read.
std::expected<BackupInspection, std::string> read_backup_manifest(
    const std::filesystem::path& folder);

// The row count of `songs` in a database file opened read-only; none when it cannot be opened
// or counted.
std::optional<std::int64_t> count_backup_songs(const std::filesystem::path& db_file);

}  // namespace orv::backup
