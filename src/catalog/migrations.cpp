/*
 * Brings the full-text index, group keys and version groups of an existing catalog file into the
 * form this code works with. The state of the index is judged by the definitions SQLite has
 * stored, not by a version number: the table's text in one check, the text of its three triggers
 * in another. Triggers are dropped and created again within one transaction, so a failure halfway
 * does not leave songs without them. Rows to be rewritten are first read into memory, and only
 * then updated.
 */
#include "catalog/migrations.hpp"

#include <SQLiteCpp/Statement.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "catalog/schema.hpp"
#include "catalog/sql.hpp"
#include "catalog/text_keys.hpp"
#include "catalog/versions.hpp"

namespace orv::catalog {
namespace {

// The column check shows the table's shape, while the tokenizer option can only be read from the
// stored CREATE text. A missing table has no such row and gives false, so the migration also
// builds an index that is not there.
bool fts_is_current(Connection& db) {
  const std::int64_t columns = sql::query_int(
      db, "SELECT COUNT(*) FROM pragma_table_info('songs_fts') WHERE name = 'search_norm'");
  SQLite::Statement st(db,
                       "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'songs_fts'");
  if (!st.executeStep()) return false;
  const auto stored = sql::get_opt_text(st, 0).value_or("");
  return columns > 0 && stored.find("remove_diacritics 2") != std::string::npos;
}

// The order matters. Suppose group 5 held songs 1 and 2, and song 2 is gone: the first statement
// drops song 2's version row, the second takes song 1 out of the group and makes it a default, and
// the third can then drop song 1's version row because no song uses group 5 any more. Regrouping
// comes last and starts from this cleaned state.
void repair_internal(Connection& db) {
  db.exec("DELETE FROM song_versions WHERE song_id NOT IN (SELECT id FROM songs)");
  db.exec(
      "UPDATE songs SET version_group_id = 0, is_default_version = 1 "
      "WHERE version_group_id > 0 AND version_group_id IN ("
      "SELECT version_group_id FROM songs WHERE version_group_id > 0 "
      "GROUP BY version_group_id HAVING COUNT(*) = 1)");
  // The filter inside the subquery also keeps NULL out of the list; with a NULL in it, NOT IN
  // would never be true and nothing would be deleted.
  db.exec(
      "DELETE FROM song_versions WHERE version_group_id NOT IN ("
      "SELECT version_group_id FROM songs WHERE version_group_id > 0)");
  sql::take(regroup_all_versions(db));
}

// The stored text of each full-text trigger on songs, in the order of `kFtsTriggerList`.
std::array<std::optional<std::string>, 3> stored_fts_triggers(Connection& db) {
  // A trigger absent from the file leaves its slot empty, which all_of_form treats as a mismatch.
  std::array<std::optional<std::string>, 3> stored;
  SQLite::Statement st(db,
                       "SELECT name, sql FROM sqlite_master WHERE type = 'trigger' AND "
                       "tbl_name = 'songs' AND name IN ('songs_ai', 'songs_ad', 'songs_au')");
  while (st.executeStep()) {
    const std::string name = sql::get_text(st, 0);
    // Rows arrive in no fixed order, so each is placed by name in the slot that the list gives it.
    for (std::size_t i = 0; i < stored.size(); ++i) {
      if (name == schema::kFtsTriggerList[i].name) stored[i] = sql::get_opt_text(st, 1);
    }
  }
  return stored;
}

// Compares the whole text, so even a difference in spacing makes a trigger count as another form.
// counting selects the expected form: true for the triggers that keep the count, false for the
// older ones.
bool all_of_form(const std::array<std::optional<std::string>, 3>& stored, bool counting) {
  for (std::size_t i = 0; i < stored.size(); ++i) {
    if (stored[i] != schema::stored_trigger(schema::kFtsTriggerList[i], counting)) return false;
  }
  return true;
}

}  // namespace

bool counts_shown_order_changes(Connection& db) {
  return sql::query_int(db,
                        "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND "
                        "name = 'shown_order_changes'") == 1 &&
         all_of_form(stored_fts_triggers(db), true);
}

void create_fts_triggers(Connection& db) {
  db.exec(schema::kShownOrderChanges);
  db.exec(schema::kShownOrderChangesRow);
  db.exec(schema::kFtsTriggers);
}

std::expected<void, CatalogError> upgrade_fts_triggers(Connection& db) {
  return sql::catching([&] {
    // Read first, without a write, so that a catalog already up to date is left alone.
    if (all_of_form(stored_fts_triggers(db), true)) return;
    // Decided again under the write lock: what is replaced is what was read.
    sql::transaction(
        db,
        [&] {
          const auto stored = stored_fts_triggers(db);
          // Only the older form indexes exactly what this version's does: the full-text index
          // stays right without a rebuild.
          for (std::size_t i = 0; i < stored.size(); ++i) {
            const auto& t = schema::kFtsTriggerList[i];
            // A missing trigger matches neither form and stops the upgrade as well. A mix of the
            // two forms passes and is replaced as a whole.
            if (stored[i] != schema::stored_trigger(t, false) &&
                stored[i] != schema::stored_trigger(t, true))
              return;
          }
          // Another connection may have finished the upgrade between the first read and the lock.
          if (all_of_form(stored, true)) return;
          db.exec(schema::kDropFtsTriggers);
          create_fts_triggers(db);
        },
        "BEGIN IMMEDIATE");
  });
}

std::expected<void, CatalogError> migrate_fts_search_norm(Connection& db) {
  return sql::catching([&] {
    if (fts_is_current(db)) return;
    sql::transaction(db, [&] {
      // The triggers go along with the table; otherwise the updates of songs below would fire them
      // against an index that no longer exists.
      db.exec(
          "DROP TRIGGER IF EXISTS songs_ai; DROP TRIGGER IF EXISTS songs_ad; "
          "DROP TRIGGER IF EXISTS songs_au; DROP TABLE IF EXISTS songs_fts;");
      struct Row {
        std::int64_t id;
        std::string text;
      };
      std::vector<Row> rows;
      {
        SQLite::Statement st(db, "SELECT id, artist || ' ' || title || ' ' || filename FROM songs");
        while (st.executeStep()) rows.push_back({sql::get_int(st, 0), sql::get_text(st, 1)});
      }
      SQLite::Statement up(db, "UPDATE songs SET search_norm = ? WHERE id = ?");
      for (const auto& r : rows) {
        sql::bind_all(up, normalize_search_text(r.text), r.id);
        up.exec();
        up.reset();
      }
      // The rebuild comes last because it fills the index from songs, and the search words written
      // above reached no trigger.
      db.exec(schema::kFtsTable);
      create_fts_triggers(db);
      db.exec(schema::kFtsRebuild);
    });
  });
}

// Works without a check for need, and a second run gives the same keys. Only group_key changes:
// version groups keep their members until a repair or regrouping reads the new keys.
std::expected<void, CatalogError> backfill_group_keys(Connection& db) {
  return sql::catching([&] {
    sql::transaction(db, [&] {
      struct Row {
        std::int64_t id;
        std::string artist, title;
      };
      std::vector<Row> rows;
      {
        SQLite::Statement st(db, "SELECT id, artist, title FROM songs");
        while (st.executeStep())
          rows.push_back({sql::get_int(st, 0), sql::get_text(st, 1), sql::get_text(st, 2)});
      }
      SQLite::Statement up(db, "UPDATE songs SET group_key = ? WHERE id = ?");
      for (const auto& r : rows) {
        sql::bind_all(up, make_group_key(r.artist, r.title), r.id);
        up.exec();
        up.reset();
      }
    });
  });
}

// SQLite reports 0 for a file in which the value was never set.
std::expected<std::int64_t, CatalogError> read_user_version(Connection& db) {
  return sql::catching([&] { return sql::query_int(db, "PRAGMA user_version"); });
}

std::expected<void, CatalogError> repair_version_groups(Connection& db) {
  return sql::catching([&] { sql::transaction(db, [&] { repair_internal(db); }); });
}

// A failure comes back as a value, which alone does not undo the caller's transaction; the edits
// pass it through sql::take for that reason.
std::expected<void, CatalogError> repair_version_groups_internal(Connection& db) {
  return sql::catching([&] { repair_internal(db); });
}

}  // namespace orv::catalog
