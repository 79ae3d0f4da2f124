/*
 * Changes songs and brand order in the catalog and keeps the version groups in step with them. An
 * edit's row updates and the regrouping they call for run inside one sql::transaction, and
 * sql::catching around it hands the outcome back as a std::expected. Where artist or title
 * changes, search_norm and group_key are recomputed in the same UPDATE, since regrouping works
 * from the stored keys. File renames come after the transaction, and their failures are gathered
 * in the summary instead of becoming the returned error.
 */
#include "catalog/library_edits.hpp"

#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "catalog/migrations.hpp"
#include "catalog/schema.hpp"
#include "catalog/song_writes.hpp"
#include "catalog/sql.hpp"
#include "catalog/text_keys.hpp"
#include "catalog/versions.hpp"
#include "core/text.hpp"

namespace orv::catalog {
namespace {

// Goes on after a failure: of three ids where the second fails, renamed ends at 2 and
// rename_errors holds one text. Both callers get here only once their transaction has succeeded,
// so a failed rename does not undo the new artist and title.
void rename_files_into(Connection& db, const std::vector<std::int64_t>& ids,
                       const LibraryRoot& root, RetitleSummary& summary) {
  for (std::int64_t id : ids) {
    if (auto r = rename_song_file(db, id, root)) {
      ++summary.renamed;
    } else {
      summary.rename_errors.push_back(display(r.error()));
    }
  }
}

}  // namespace

// ordered_json keeps insertion order, so the order of these assignments is the key order in the
// output.
void to_json(nlohmann::ordered_json& j, const RetitleSummary& s) {
  j = nlohmann::ordered_json::object();
  j["retitled"] = s.retitled;
  j["renamed"] = s.renamed;
  j["rename_errors"] = s.rename_errors;
}

void to_json(nlohmann::ordered_json& j, const ClearLibrarySummary& s) {
  j = nlohmann::ordered_json::object();
  j["songs_removed"] = s.songs_removed;
  j["versions_removed"] = s.versions_removed;
}

std::expected<void, CatalogError> set_manufacturer_prefs(
    Connection& db, const std::vector<std::pair<std::string, std::int64_t>>& prefs) {
  return sql::catching([&] {
    sql::transaction(db, [&] {
      // The old list goes completely before the new rows come in. An empty prefs therefore leaves
      // the table empty, and the groups below are still re-chosen, with an empty list.
      db.exec("DELETE FROM manufacturer_pref");
      SQLite::Statement ins(
          db, "INSERT INTO manufacturer_pref (manufacturer_code, preference_order) VALUES (?, ?)");
      for (const auto& [code, order] : prefs) {
        sql::bind_all(ins, code, order);
        ins.exec();
        // SQLite refuses new bindings on a statement that has been stepped and not reset.
        ins.reset();
      }
      // apply_default_version is given codes without numbers, so rank becomes list position here.
      // The pairs (B, 2), (A, 1), (C, 2) give A, B, C: the stable sort leaves equal orders as the
      // caller listed them. Working on a copy also lets the codes be moved out below.
      auto sorted = prefs;
      std::stable_sort(sorted.begin(), sorted.end(),
                       [](const auto& a, const auto& b) { return a.second < b.second; });
      std::vector<std::string> list;
      list.reserve(sorted.size());
      for (auto& p : sorted) list.push_back(std::move(p.first));
      // The ids are read to the end and the statement is closed before any group is worked on, so
      // no SELECT on songs is open during those changes.
      std::vector<std::int64_t> groups;
      {
        SQLite::Statement st(
            db, "SELECT DISTINCT version_group_id FROM songs WHERE version_group_id > 0");
        while (st.executeStep()) groups.push_back(sql::get_int(st, 0));
      }
      for (std::int64_t g : groups) sql::take(apply_default_version(db, g, list));
    });
  });
}

std::expected<void, CatalogError> update_song_metadata(Connection& db, std::int64_t song_id,
                                                       std::string_view artist_in,
                                                       std::string_view title_in,
                                                       std::string_view code_in) {
  const std::string artist(orv::trim_unicode(artist_in));
  const std::string title(orv::trim_unicode(title_in));
  const std::string code(orv::trim_unicode(code_in));
  return sql::catching([&] {
    sql::transaction(db, [&] {
      std::string filename, old_key;
      {
        SQLite::Statement st(db, "SELECT filename, group_key FROM songs WHERE id = ?");
        sql::bind(st, 1, song_id);
        // An unknown id ends the edit here, before anything is written.
        if (!st.executeStep()) sql::fail_db(std::string(kNoRows));
        filename = sql::get_text(st, 0);
        // The key has to be read before the UPDATE overwrites it, because the group the song
        // leaves is found through it.
        old_key = sql::get_text(st, 1);
      }
      const std::string new_key = make_group_key(artist, title);
      // SQLite evaluates every right-hand side against the row as it was, so the CASE compares the
      // old group_key with the new one although the same statement replaces it; that is why
      // new_key is bound twice. Correcting only the brand code keeps the key and with it a manual
      // default. A new title that changes the key sets is_manual_default to 0, since that choice
      // was made within the old group.
      sql::execute(db,
                   "UPDATE songs SET artist = ?, title = ?, manufacturer_code = ?, "
                   "search_norm = ?, group_key = ?, is_manual_meta = 1, "
                   "is_manual_default = CASE WHEN group_key = ? THEN is_manual_default ELSE 0 END "
                   "WHERE id = ?",
                   artist, title, code, search_norm_for(artist, title, filename), new_key, new_key,
                   song_id);
      const auto prefs = sql::take(read_brand_preferences(db));
      sql::take(regroup_changed_key_internal(db, new_key, old_key, prefs));
    });
  });
}

std::expected<RetitleSummary, CatalogError> rename_artist(Connection& db,
                                                          std::string_view from_artist,
                                                          std::string_view to_artist,
                                                          bool rename_files,
                                                          const LibraryRoot& root) {
  // Only the target is trimmed. from_artist is matched as given, so a stored spelling with a
  // trailing blank can be selected and replaced by its trimmed form.
  const std::string artist(orv::trim_unicode(to_artist));
  std::vector<std::int64_t> ids;
  auto retitled = sql::catching([&] {
    sql::transaction(db, [&] {
      struct Row {
        std::int64_t id;
        std::string title, filename;
      };
      // The rows are collected first because the UPDATE changes artist, the very column this
      // SELECT filters on; changing rows under an open cursor could make it skip or repeat some.
      std::vector<Row> rows;
      {
        SQLite::Statement st(db, "SELECT id, title, filename FROM songs WHERE artist = ?");
        sql::bind(st, 1, from_artist);
        while (st.executeStep())
          rows.push_back({sql::get_int(st, 0), sql::get_text(st, 1), sql::get_text(st, 2)});
      }
      SQLite::Statement up(db,
                           "UPDATE songs SET artist = ?, search_norm = ?, group_key = ?, "
                           "is_manual_meta = 1 WHERE id = ?");
      for (const auto& r : rows) {
        sql::bind_all(up, artist, search_norm_for(artist, r.title, r.filename),
                      make_group_key(artist, r.title), r.id);
        up.exec();
        up.reset();
        ids.push_back(r.id);
      }
      // One artist can have songs under many keys, so the whole catalog is repaired once after the
      // last row rather than key by key.
      sql::take(repair_version_groups_internal(db));
    });
  });
  if (!retitled) return std::unexpected(retitled.error());
  RetitleSummary summary;
  summary.retitled = static_cast<std::int64_t>(ids.size());
  if (rename_files) rename_files_into(db, ids, root, summary);
  return summary;
}

std::expected<RetitleSummary, CatalogError> merge_near_duplicate(
    Connection& db, const std::vector<std::int64_t>& song_ids, std::string_view artist_in,
    std::string_view title_in, bool rename_files, const LibraryRoot& root) {
  const std::string artist(orv::trim_unicode(artist_in));
  const std::string title(orv::trim_unicode(title_in));
  auto merged = sql::catching([&] {
    sql::transaction(db, [&] {
      // The listed songs all get this one key, which is what lets the repair below bring them
      // together. search_norm is still computed per song, since it also takes in the file name.
      const std::string key = make_group_key(artist, title);
      SQLite::Statement read(db, "SELECT filename FROM songs WHERE id = ?");
      SQLite::Statement up(db,
                           "UPDATE songs SET artist = ?, title = ?, search_norm = ?, "
                           "group_key = ?, is_manual_meta = 1 WHERE id = ?");
      for (std::int64_t id : song_ids) {
        sql::bind(read, 1, id);
        if (!read.executeStep()) sql::fail_db(std::string(kNoRows));
        const std::string filename = sql::get_text(read, 0);
        // Resetting ends the read before songs is updated and readies the statement for the next
        // id.
        read.reset();
        sql::bind_all(up, artist, title, search_norm_for(artist, title, filename), key, id);
        up.exec();
        up.reset();
      }
      sql::take(repair_version_groups_internal(db));
    });
  });
  if (!merged) return std::unexpected(merged.error());
  RetitleSummary summary;
  // Each listed id was found, or the transaction would have failed, so the list's size is the
  // count; an id given twice counts twice.
  summary.retitled = static_cast<std::int64_t>(song_ids.size());
  if (rename_files) rename_files_into(db, song_ids, root, summary);
  return summary;
}

std::expected<ClearLibrarySummary, CatalogError> clear_song_library(Connection& db) {
  auto cleared = sql::catching([&] {
    ClearLibrarySummary s;
    // Counted before the deletion, as the numbers cannot be had afterwards.
    s.songs_removed = sql::query_int(db, "SELECT COUNT(*) FROM songs");
    s.versions_removed = sql::query_int(db, "SELECT COUNT(*) FROM song_versions");
    sql::transaction(db, [&] {
      // Without the triggers the DELETE does not update the full-text index row by row; the
      // 'delete-all' command empties it in one step. They are put back in the same transaction, so
      // later song writes are indexed again. Removing the sqlite_sequence rows makes the next song
      // and version ids start from 1.
      db.exec(schema::kDropFtsTriggers);
      db.exec(
          "DELETE FROM song_versions; DELETE FROM songs; "
          "INSERT INTO songs_fts(songs_fts) VALUES('delete-all'); "
          "DELETE FROM sqlite_sequence WHERE name IN ('songs', 'song_versions');");
      create_fts_triggers(db);
    });
    return s;
  });
  // VACUUM cannot run inside a transaction, so it waits until the one above has ended.
  if (cleared) db.tryExec("VACUUM");  // compaction is a bonus; a busy file just stays larger
  return cleared;
}

}  // namespace orv::catalog
