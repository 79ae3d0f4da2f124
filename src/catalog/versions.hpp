#pragma once
// Version groups: songs sharing a non-empty group key are one title in several versions, shown
// once through their default member. The default is the operator's pin, else the best-ranked
// brand of the preference list, else the smallest id.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/connection.hpp"
#include "catalog/error.hpp"
#include "catalog/regroup_pass.hpp"
#include "catalog/song_rows.hpp"

namespace orv::catalog {

// Brand codes of manufacturer_pref in ascending preference_order (position 0 is preferred).
std::expected<std::vector<std::string>, CatalogError> read_brand_preferences(Connection& db);

// These open no transaction: they run inside their caller's.
std::expected<void, CatalogError> regroup_key_internal(Connection& db, std::string_view group_key,
                                                       const std::vector<std::string>& prefs);
// The groups of a song's new key and old key, after its key changed: both keys' members are
// settled before either default is chosen, so that songs still carrying the old group's id do
// not take the new group's default away. An old key equal to the new one is regrouped once.
std::expected<void, CatalogError> regroup_changed_key_internal(
    Connection& db, std::string_view new_key, std::string_view old_key,
    const std::vector<std::string>& prefs);
std::expected<void, CatalogError> apply_default_version(Connection& db, std::int64_t group_id,
                                                        const std::vector<std::string>& prefs);
// Rebuilds every group whose key two or more songs share, writing only the rows that change.
std::expected<void, CatalogError> regroup_all_versions(Connection& db);
// The same; true when afterwards every version row is known to hold the file path of an existing
// song of the same id (false when that cannot be told). Where the catalog has its settings table,
// a pass that finds nothing to change leaves there the digests of what it read; when `songs`,
// read by the caller from the tables as they still are, and then the brand order and the version
// rows match them, the catalog is as that pass left it and nothing is regrouped.
std::expected<bool, CatalogError> regroup_all_versions_checking_paths(
    Connection& db, std::optional<SongRows> songs = std::nullopt);
// The same pass statement by statement, key after key: what regroup_all_versions falls back to
// when the tables hold values its in-memory form does not model.
std::expected<void, CatalogError> regroup_all_versions_stepwise(Connection& db);

// Pins a song as its group's default, in its own transaction. A song in no group is left alone;
// an unknown id fails with "Query returned no rows".
std::expected<void, CatalogError> set_version_default(Connection& db, std::int64_t song_id);

// Rebuilds the group of make_group_key(artist, title) in its own transaction.
std::expected<void, CatalogError> regroup_key_for_title(Connection& db, std::string_view artist,
                                                        std::string_view title);

}  // namespace orv::catalog
