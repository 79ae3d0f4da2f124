#pragma once
// Bringing a catalog file into the current form, and the long-lived host connection.
#include <cstdint>
#include <expected>
#include <string>

#include "catalog/connection.hpp"
#include "catalog/error.hpp"

namespace orv::catalog {

inline constexpr std::int64_t kSchemaVersion = 1;

// Creates the schema on a new file and upgrades an older one (columns, full-text index, group
// keys, the one-time group repair that sets user_version 1). Idempotent: on an up-to-date file
// it only reads. Every caller that wants the schema guaranteed runs it on its own connection.
std::expected<void, CatalogError> init_catalog_db(Connection& db);

// A new connection of the caller's own on the catalog file, initialised. Fails with the
// database layer's own text when the file cannot be opened, with the display text of the
// initialisation's error otherwise.
std::expected<Connection, std::string> open_catalog_db(const std::filesystem::path& path);

// The host connection kept in `state` (the caller holds the DbState lock): opened, initialised
// and given the settings table on first use, then reused. Failures are text and keep nothing,
// so the next call tries again.
std::expected<Connection*, std::string> open_host_db(DbState& state);

}  // namespace orv::catalog
