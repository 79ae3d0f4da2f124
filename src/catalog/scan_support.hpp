#pragma once
// Catalog steps of the library scanner and the start-up reparse: stored sizes for change
// detection, the bulk-import switch of the full-text triggers, the prune of vanished files and
// the re-parse of rows whose artist or title came out empty.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "catalog/connection.hpp"
#include "catalog/error.hpp"
#include "catalog/song_name.hpp"

namespace orv::catalog {

// filepath -> file_size of every song.
std::expected<std::unordered_map<std::string, std::int64_t>, CatalogError> load_song_sizes(
    Connection& db);

// The connection's count of commits by other connections ("PRAGMA data_version"): two reads
// give the same number exactly when no other connection committed in between. Inside a
// transaction it speaks for the transaction's snapshot.
std::expected<std::int64_t, CatalogError> data_version(Connection& db);

// For a large import inside the caller's transaction: a bigger cache and no per-row index
// maintenance. end_bulk_import puts the triggers back and rebuilds the index once.
std::expected<void, CatalogError> begin_bulk_import(Connection& db);
std::expected<void, CatalogError> end_bulk_import(Connection& db);

// Deletes every song (and version row) whose path is not in `keep`, repairing the groups when
// any went; its own transaction. The number of songs deleted.
std::expected<std::int64_t, CatalogError> prune_songs_not_in(
    Connection& db, const std::vector<std::string_view>& keep);

// Parses again the file names of rows with a blank artist or title that the operator has not
// edited, writes what changed and regroups; one transaction. The number of rows updated.
std::expected<std::int64_t, CatalogError> reparse_unparsed_songs(Connection& db,
                                                                 const SongNameParser& parse);

}  // namespace orv::catalog
