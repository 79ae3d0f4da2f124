/*
 * Supports a library scan in steps that keep the songs table, its version rows and its full-text
 * index in agreement. The stored sizes are read out for comparison, a large import can run between
 * the calls that set the full-text triggers aside and put them back, and the prune then removes
 * rows whose files are gone. Reparsing is a separate pass over songs with a blank artist or title.
 * Pruning and reparsing collect their rows in memory before writing, and finish with group repair
 * inside the same transaction, so groups change together with the songs.
 */
#include "catalog/scan_support.hpp"

#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "catalog/migrations.hpp"
#include "catalog/raw_rows.hpp"
#include "catalog/schema.hpp"
#include "catalog/song_writes.hpp"
#include "catalog/sql.hpp"
#include "catalog/text_keys.hpp"
#include "catalog/versions.hpp"
#include "core/text.hpp"

namespace orv::catalog {

std::expected<std::unordered_map<std::string, std::int64_t>, CatalogError> load_song_sizes(
    Connection& db) {
  return sql::catching([&] {
    std::unordered_map<std::string, std::int64_t> sizes;
    {
      RawRows rows(db, "SELECT filepath, file_size FROM songs");
      bool strict = true;
      while (strict && rows.next()) {
        std::string_view path;
        std::int64_t size = 0;
        // The view is copied into the map's own string key before the next step moves the row on.
        // One refused row ends this pass and discards its result.
        strict = rows.text(0, path) && orv::is_valid_utf8(path) && rows.integer(1, size);
        if (strict) sizes.emplace(path, size);
      }
      if (strict) return sizes;
    }
    // A row the strict column reads refuse: read again through them, so that the error names it.
    sizes.clear();
    SQLite::Statement st(db, "SELECT filepath, file_size FROM songs");
    while (st.executeStep()) sizes.emplace(sql::get_text(st, 0), sql::get_int(st, 1));
    return sizes;
  });
}

std::expected<void, CatalogError> begin_bulk_import(Connection& db) {
  return sql::catching([&] {
    // A negative cache_size counts KiB, so this is about 64 MB; the closing call sets it to 2000
    // KiB.
    db.exec("PRAGMA cache_size = -64000; PRAGMA temp_store = MEMORY;");
    db.exec(schema::kDropFtsTriggers);
  });
}

std::expected<void, CatalogError> end_bulk_import(Connection& db) {
  return sql::catching([&] {
    create_fts_triggers(db);
    // The rebuild reads songs afresh, so it covers rows added, changed or deleted while no trigger
    // was there to index them.
    db.exec(schema::kFtsRebuild);
    db.exec("PRAGMA cache_size = -2000;");
  });
}

std::expected<std::int64_t, CatalogError> data_version(Connection& db) {
  return sql::catching([&] { return sql::query_int(db, "PRAGMA data_version"); });
}

std::expected<std::int64_t, CatalogError> prune_songs_not_in(
    Connection& db, const std::vector<std::string_view>& keep) {
  // The rows to delete are picked in memory against the kept paths and then deleted by id: a
  // rescan of an unchanged library deletes nothing, and a temporary table of every kept path
  // cost more than the whole rest of such a rescan. Paths compare byte for byte, and a path
  // stored as anything but text is kept by no one, as in SQL.
  return sql::catching([&] {
    // The set holds views, so the caller's strings must outlive the call. Duplicates collapse, and
    // an empty list keeps nothing.
    const std::unordered_set<std::string_view> kept(keep.begin(), keep.end());
    auto is_kept = [&kept](const RawRows& rows, int column) {
      std::string_view path;
      return rows.text(column, path) && kept.contains(path);
    };
    return sql::transaction(db, [&] {
      std::unordered_set<std::int64_t> gone_songs;
      {
        RawRows rows(db, "SELECT id, filepath FROM songs");
        std::int64_t id = 0;
        while (rows.next()) {
          if (rows.integer(0, id) && !is_kept(rows, 1)) gone_songs.insert(id);
        }
      }
      std::vector<std::int64_t> gone_versions;
      {
        RawRows rows(db, "SELECT id, song_id, filepath FROM song_versions");
        std::int64_t id = 0, song = 0;
        while (rows.next()) {
          if (!rows.integer(0, id)) continue;
          // A version goes with its song even if its own path is kept: if song 7 is gone, a
          // version with song_id 7 is deleted whatever its filepath. A version whose own path is
          // missing goes even if its song stays.
          const bool orphaned = rows.integer(1, song) && gone_songs.contains(song);
          if (orphaned || !is_kept(rows, 2)) gone_versions.push_back(id);
        }
      }
      // Version rows first: they point at their songs through an enforced foreign key.
      if (!gone_versions.empty()) {
        SQLite::Statement del(db, "DELETE FROM song_versions WHERE id = ?");
        for (std::int64_t id : gone_versions) {
          sql::bind(del, 1, id);
          del.exec();
          // SQLite refuses new bindings on a statement that has run and not been reset.
          del.reset();
        }
      }
      std::int64_t n = 0;
      if (!gone_songs.empty()) {
        std::vector<std::int64_t> ids(gone_songs.begin(), gone_songs.end());
        // The set's order is arbitrary; ascending ids walk the table in key order.
        std::sort(ids.begin(), ids.end());
        SQLite::Statement del(db, "DELETE FROM songs WHERE id = ?");
        for (std::int64_t id : ids) {
          sql::bind(del, 1, id);
          // Counts songs rows alone: version rows deleted above and writes made by triggers are
          // not in it.
          n += del.exec();
          del.reset();
        }
      }
      if (n > 0) sql::take(repair_version_groups_internal(db));
      return n;
    });
  });
}

std::expected<std::int64_t, CatalogError> reparse_unparsed_songs(Connection& db,
                                                                 const SongNameParser& parse) {
  return sql::catching([&]() -> std::int64_t {
    struct Row {
      std::int64_t id;
      std::string filename, artist, title;
    };
    std::vector<Row> rows;
    {
      // TRIM strips spaces, so a title of two spaces counts as blank. The rows are read out
      // completely before the updates touch the same table.
      SQLite::Statement st(db,
                           "SELECT id, filename, artist, title FROM songs\n"
                           "WHERE (TRIM(artist) = '' OR TRIM(title) = '')\n"
                           "AND is_manual_meta = 0");
      while (st.executeStep())
        rows.push_back({sql::get_int(st, 0), sql::get_text(st, 1), sql::get_text(st, 2),
                        sql::get_text(st, 3)});
    }
    if (rows.empty()) return 0;
    return sql::transaction(db, [&] {
      SQLite::Statement up(db,
                           "UPDATE songs\n"
                           "SET artist = ?1, title = ?2, manufacturer_code = ?3,\n"
                           "disk_number = ?4, track_number = ?5,\n"
                           "search_norm = ?6, group_key = ?7\n"
                           "WHERE id = ?8");
      std::int64_t updated = 0;
      for (const auto& r : rows) {
        const ParsedSongName p = parse(r.filename);
        // A name that still parses to the stored pair is left alone, so a song whose artist cannot
        // be found is not rewritten and regrouped on each run.
        if (p.artist == r.artist && p.title == r.title) continue;
        // The search text and group key derive from artist and title, so they are written in the
        // same update.
        sql::bind_all(up, p.artist, p.title, p.manufacturer_code, p.disk_number, p.track_number,
                      search_norm_for(p.artist, p.title, r.filename),
                      make_group_key(p.artist, p.title), r.id);
        up.exec();
        up.reset();
        ++updated;
      }
      // Regrouping waits until all new group keys are in place, and runs once rather than per row.
      if (updated > 0) sql::take(regroup_all_versions(db));
      return updated;
    });
  });
}

}  // namespace orv::catalog
