#include "catalog/scan_support.hpp"

#include <SQLiteCpp/Statement.h>

#include "catalog/migrations.hpp"
#include "catalog/schema.hpp"
#include "catalog/song_writes.hpp"
#include "catalog/sql.hpp"
#include "catalog/text_keys.hpp"
#include "catalog/versions.hpp"

namespace orv::catalog {

std::expected<std::unordered_map<std::string, std::int64_t>, CatalogError> load_song_sizes(
    Connection& db) {
  return sql::catching([&] {
    std::unordered_map<std::string, std::int64_t> sizes;
    SQLite::Statement st(db, "SELECT filepath, file_size FROM songs");
    while (st.executeStep()) sizes.emplace(sql::get_text(st, 0), sql::get_int(st, 1));
    return sizes;
  });
}

std::expected<void, CatalogError> begin_bulk_import(Connection& db) {
  return sql::catching([&] {
    db.exec("PRAGMA cache_size = -64000; PRAGMA temp_store = MEMORY;");
    db.exec(schema::kDropFtsTriggers);
  });
}

std::expected<void, CatalogError> end_bulk_import(Connection& db) {
  return sql::catching([&] {
    db.exec(schema::kFtsTriggers);
    db.exec(schema::kFtsRebuild);
    db.exec("PRAGMA cache_size = -2000;");
  });
}

std::expected<std::int64_t, CatalogError> prune_songs_not_in(Connection& db,
                                                             const std::vector<std::string>& keep) {
  auto pruned = sql::catching([&] {
    db.exec(
        "CREATE TEMP TABLE IF NOT EXISTS keep_paths (filepath TEXT PRIMARY KEY); "
        "DELETE FROM keep_paths;");
    return sql::transaction(db, [&] {
      SQLite::Statement ins(db, "INSERT OR IGNORE INTO keep_paths (filepath) VALUES (?)");
      for (const auto& p : keep) {
        sql::bind(ins, 1, p);
        ins.exec();
        ins.reset();
      }
      db.exec(
          "DELETE FROM song_versions WHERE song_id IN (SELECT id FROM songs WHERE filepath NOT "
          "IN (SELECT filepath FROM keep_paths))");
      db.exec("DELETE FROM song_versions WHERE filepath NOT IN (SELECT filepath FROM keep_paths)");
      const std::int64_t n =
          db.exec("DELETE FROM songs WHERE filepath NOT IN (SELECT filepath FROM keep_paths)");
      if (n > 0) sql::take(repair_version_groups_internal(db));
      return n;
    });
  });
  db.tryExec("DROP TABLE IF EXISTS keep_paths;");
  return pruned;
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
        if (p.artist == r.artist && p.title == r.title) continue;
        sql::bind_all(up, p.artist, p.title, p.manufacturer_code, p.disk_number, p.track_number,
                      search_norm_for(p.artist, p.title, r.filename),
                      make_group_key(p.artist, p.title), r.id);
        up.exec();
        up.reset();
        ++updated;
      }
      if (updated > 0) sql::take(regroup_all_versions(db));
      return updated;
    });
  });
}

}  // namespace orv::catalog
