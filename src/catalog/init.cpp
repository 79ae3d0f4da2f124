/*
 * Brings a catalog file to the current schema and opens connections on it. init_catalog_db runs
 * its steps in a fixed order: tables, missing columns, indexes and full-text search, then the
 * group key work, with the version number written only after that work. The two open functions run
 * it on every connection they open; one hands the connection over, the other keeps it in the given
 * state.
 */
#include "catalog/init.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "catalog/host_tables.hpp"
#include "catalog/migrations.hpp"
#include "catalog/schema.hpp"
#include "catalog/sql.hpp"

namespace orv::catalog {
namespace {

struct ColumnUpgrade {
  const char* column;
  const char* statement;
};

// SQLite accepts a new NOT NULL column only with a non-null default, which existing rows then take
// on.
constexpr ColumnUpgrade kSongUpgrades[] = {
    {"search_norm", "ALTER TABLE songs ADD COLUMN search_norm TEXT NOT NULL DEFAULT ''"},
    {"is_manual_default",
     "ALTER TABLE songs ADD COLUMN is_manual_default INTEGER NOT NULL DEFAULT 0"},
    {"is_manual_meta", "ALTER TABLE songs ADD COLUMN is_manual_meta INTEGER NOT NULL DEFAULT 0"},
    {"group_key", "ALTER TABLE songs ADD COLUMN group_key TEXT NOT NULL DEFAULT ''"},
};

constexpr ColumnUpgrade kAnalysisUpgrades[] = {
    {"key_camelot", "ALTER TABLE track_analysis ADD COLUMN key_camelot TEXT"},
    {"key_confidence", "ALTER TABLE track_analysis ADD COLUMN key_confidence REAL"},
    {"manual_anchor_secs", "ALTER TABLE track_analysis ADD COLUMN manual_anchor_secs REAL"},
    {"manual_interval_secs", "ALTER TABLE track_analysis ADD COLUMN manual_interval_secs REAL"},
};

constexpr ColumnUpgrade kBreakTrackUpgrades[] = {
    {"meta_locked", "ALTER TABLE break_tracks ADD COLUMN meta_locked INTEGER NOT NULL DEFAULT 0"},
};

bool has(const std::vector<std::string>& names, const char* column) {
  return std::find(names.begin(), names.end(), column) != names.end();
}

// Compares against the names the table has now, so a second run adds nothing.
template <std::size_t N>
void add_missing_columns(Connection& db, const char* table, const ColumnUpgrade (&upgrades)[N]) {
  const auto names = sql::take(table_column_names(db, table));
  for (const auto& u : upgrades) {
    if (!has(names, u.column)) db.exec(u.statement);
  }
}

}  // namespace

std::expected<void, CatalogError> init_catalog_db(Connection& db) {
  return sql::catching([&] {
    // The synchronous and busy_timeout settings belong to the connection, not the file, so they
    // are set on each call; a locked database is waited for up to 5000 ms.
    db.exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA busy_timeout=5000;");
    db.exec(schema::kBatch);
    // Must be read before the columns are added, because afterwards the column is there in either
    // case.
    const bool had_group_key = has(sql::take(table_column_names(db, "songs")), "group_key");
    add_missing_columns(db, "songs", kSongUpgrades);
    db.exec(schema::kGroupKeyIndex);
    // The shown-order index and the count of order changes only make searches faster, and
    // searches do without them: a catalog that can only be read (made by an earlier version,
    // or another user's) is read as it is instead of failing here.
    const bool read_only = is_read_only(db);
    if (!read_only) {
      db.exec(schema::kShownOrderIndex);
      db.exec(schema::kShownOrderChanges);
      // Read first: a catalog already up to date is brought up without a write.
      if (sql::query_int(db, "SELECT COUNT(*) FROM shown_order_changes") == 0)
        db.exec(schema::kShownOrderChangesRow);
    }
    db.exec(schema::kFtsTable);
    db.exec(schema::kFtsTriggers);
    sql::take(migrate_fts_search_norm(db));
    if (!read_only) sql::take(upgrade_fts_triggers(db));
    if (!had_group_key) sql::take(backfill_group_keys(db));
    // The backfill runs once on either path: a file that lacked the column had it just above, one
    // that had it at version 0 gets it here. The version is written last, so a failure before that
    // repeats the work next time.
    if (sql::take(read_user_version(db)) <= 0) {
      if (had_group_key) sql::take(backfill_group_keys(db));
      sql::take(repair_version_groups(db));
      db.exec(fmt::format("PRAGMA user_version = {}", kSchemaVersion));
    }
    add_missing_columns(db, "track_analysis", kAnalysisUpgrades);
    add_missing_columns(db, "break_tracks", kBreakTrackUpgrades);
  });
}

std::expected<Connection, std::string> open_catalog_db(const std::filesystem::path& path) {
  auto opened = open_connection(path);
  if (!opened) return std::unexpected(opened.error().message);
  if (auto r = init_catalog_db(*opened); !r) return std::unexpected(display(r.error()));
  return std::move(*opened);
}

std::expected<Connection*, std::string> open_host_db(DbState& state) {
  if (state.connection) return &*state.connection;
  auto opened = open_connection(state.db_path);
  if (!opened) return std::unexpected(opened.error().message);
  if (auto r = init_catalog_db(*opened); !r) return std::unexpected(display(r.error()));
  if (auto r = ensure_app_settings_table(*opened); !r) return std::unexpected(r.error());
  // Stored only after each step has succeeded, so a half-prepared connection is never reused. The
  // returned pointer refers into state and lasts while that connection stays in place.
  state.connection.emplace(std::move(*opened));
  return &*state.connection;
}

}  // namespace orv::catalog
