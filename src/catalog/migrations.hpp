#pragma once
// Data migrations that keep an older catalog file usable without a rescan, and the repair of
// version groups after songs disappeared. Each decides from the file whether there is work.
#include <cstdint>
#include <expected>

#include "catalog/connection.hpp"
#include "catalog/error.hpp"

namespace orv::catalog {

// Rebuilds songs_fts (four columns, diacritics removed) with fresh search words when the file
// holds an older form; its own transaction.
std::expected<void, CatalogError> migrate_fts_search_norm(Connection& db);
// Recomputes every song's group key; its own transaction.
std::expected<void, CatalogError> backfill_group_keys(Connection& db);
std::expected<std::int64_t, CatalogError> read_user_version(Connection& db);

// Drops version rows of vanished songs and groups, dissolves groups left with one member, then
// rebuilds every shared key. The _internal form runs inside the caller's transaction.
std::expected<void, CatalogError> repair_version_groups(Connection& db);
std::expected<void, CatalogError> repair_version_groups_internal(Connection& db);

}  // namespace orv::catalog
