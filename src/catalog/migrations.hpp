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

// The full-text triggers are this version's, which count the changes to the browse order, and
// the count's table is there. Database failures throw.
bool counts_shown_order_changes(Connection& db);
// Creates the full-text triggers where missing, and first the count they keep (table and row)
// where missing. Inside the caller's transaction; failures throw.
void create_fts_triggers(Connection& db);
// Gives full-text triggers of the form before the count this version's, in one transaction.
// Triggers in any other hand are left as stored (searches then read their order again after
// every commit), as is a catalog without them.
std::expected<void, CatalogError> upgrade_fts_triggers(Connection& db);

}  // namespace orv::catalog
