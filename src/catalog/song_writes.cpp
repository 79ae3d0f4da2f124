/*
 * Writes and deletes rows of the songs table and the song_versions rows that hang on them. A scan
 * prepares one SongUpsert and runs it per file, while upsert_song does the same write for a single
 * file and regroups the keys it touches. The deletes clear version rows before their songs; only
 * delete_songs_by_id repairs the groups itself. Failures come back as CatalogError.
 */
#include "catalog/song_writes.hpp"

#include <SQLiteCpp/Statement.h>

#include "catalog/migrations.hpp"
#include "catalog/sql.hpp"
#include "catalog/text_keys.hpp"
#include "catalog/versions.hpp"

namespace orv::catalog {
namespace {

// In the update branch `songs.` means the row as it was before the statement, so the
// is_manual_default test compares the old group key with the new one even though group_key is set
// in the same list. Facts about the file are refreshed even for manually edited rows.
// version_group_id and is_default_version are set on insert only, so a rescan leaves grouping
// alone.
constexpr const char* kUpsertSql = R"sql(
INSERT INTO songs (artist, title, manufacturer_code, disk_number, track_number, filename,
                   filepath, format, cdg_path, file_size, search_norm, group_key,
                   version_group_id, is_default_version)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, 0, 1)
ON CONFLICT(filepath) DO UPDATE SET
  artist = CASE WHEN songs.is_manual_meta = 1 THEN songs.artist ELSE excluded.artist END,
  title = CASE WHEN songs.is_manual_meta = 1 THEN songs.title ELSE excluded.title END,
  manufacturer_code = CASE WHEN songs.is_manual_meta = 1 THEN songs.manufacturer_code
                           ELSE excluded.manufacturer_code END,
  disk_number = CASE WHEN songs.is_manual_meta = 1 THEN songs.disk_number
                     ELSE excluded.disk_number END,
  track_number = CASE WHEN songs.is_manual_meta = 1 THEN songs.track_number
                      ELSE excluded.track_number END,
  search_norm = CASE WHEN songs.is_manual_meta = 1 THEN songs.search_norm
                     ELSE excluded.search_norm END,
  group_key = CASE WHEN songs.is_manual_meta = 1 THEN songs.group_key ELSE excluded.group_key END,
  filename = excluded.filename,
  format = excluded.format,
  cdg_path = excluded.cdg_path,
  file_size = excluded.file_size,
  is_manual_default = CASE WHEN songs.is_manual_meta = 1 OR songs.group_key = excluded.group_key
                           THEN songs.is_manual_default ELSE 0 END
)sql";

// The argument order is the numbering ?1 to ?12 in kUpsertSql; change both together. If exec
// throws, the reset is skipped and the caller must deal with the statement.
void run_upsert(SQLite::Statement& st, const ScannedSong& s, std::string_view search_norm,
                std::string_view group_key) {
  sql::bind_all(st, s.artist, s.title, s.manufacturer_code, s.disk_number, s.track_number,
                s.filename, s.filepath, s.format, s.cdg_path, s.file_size, search_norm, group_key);
  st.exec();
  st.reset();
}

}  // namespace

SongUpsert::SongUpsert(std::unique_ptr<SQLite::Statement> st) : st_(std::move(st)) {}
// Defined here because the header only forward-declares SQLite::Statement, and unique_ptr needs
// the complete type to delete it. A moved-from object holds no statement, so run must not be
// called on it.
SongUpsert::SongUpsert(SongUpsert&&) noexcept = default;
SongUpsert& SongUpsert::operator=(SongUpsert&&) noexcept = default;
SongUpsert::~SongUpsert() = default;

std::expected<SongUpsert, CatalogError> SongUpsert::prepare(Connection& db) {
  return sql::catching(
      [&] { return SongUpsert(std::make_unique<SQLite::Statement>(db, kUpsertSql)); });
}

std::expected<void, CatalogError> SongUpsert::run(const ScannedSong& song,
                                                  std::string_view search_norm,
                                                  std::string_view group_key) {
  return sql::catching([&] {
    try {
      run_upsert(*st_, song, search_norm, group_key);
    } catch (...) {
      // tryReset reports by return code. sqlite3_reset repeats the error of the failed step, so a
      // throwing reset would leave this handler before the rethrow.
      st_->tryReset();  // leave the statement reusable for the next song
      throw;
    }
  });
}

std::string search_norm_for(std::string_view artist, std::string_view title,
                            std::string_view filename) {
  std::string joined;
  // The 2 is for the two spaces: "Ann", "Song" and "f.mp3" join to 14 bytes.
  joined.reserve(artist.size() + title.size() + filename.size() + 2);
  joined.append(artist).append(" ").append(title).append(" ").append(filename);
  return normalize_search_text(joined);
}

std::expected<void, CatalogError> upsert_song(Connection& db, const ScannedSong& song) {
  const std::string search_norm = search_norm_for(song.artist, song.title, song.filename);
  const std::string group_key = make_group_key(song.artist, song.title);
  return sql::catching([&] {
    sql::transaction(db, [&] {
      // Read before the upsert, which may overwrite the stored key. It stays empty for a new file.
      std::optional<std::string> old_key;
      {
        SQLite::Statement st(db, "SELECT group_key FROM songs WHERE filepath = ?");
        sql::bind(st, 1, song.filepath);
        if (st.executeStep()) old_key = sql::get_text(st, 0);
      }
      SQLite::Statement up(db, kUpsertSql);
      run_upsert(up, song, search_norm, group_key);
      const auto prefs = sql::take(read_brand_preferences(db));
      // A song moving from key "a" to "b" affects both groups, so both keys are passed; for a new
      // file the one key stands for both.
      sql::take(regroup_changed_key_internal(db, group_key, old_key.value_or(group_key), prefs));
    });
  });
}

std::expected<bool, CatalogError> delete_song_by_path(Connection& db, std::string_view filepath) {
  return sql::catching([&] {
    sql::execute(db,
                 "DELETE FROM song_versions WHERE song_id IN "
                 "(SELECT id FROM songs WHERE filepath = ?1)",
                 filepath);
    // Also removes version rows that carry this path but point at another song id or none that
    // matches. They do not affect the result, which counts the songs row alone.
    sql::execute(db, "DELETE FROM song_versions WHERE filepath = ?1", filepath);
    return sql::execute(db, "DELETE FROM songs WHERE filepath = ?1", filepath) > 0;
  });
}

std::expected<std::int64_t, CatalogError> delete_songs_under_path(Connection& db,
                                                                  std::string_view folder) {
  while (folder.ends_with('/')) folder.remove_suffix(1);
  std::string prefix(folder);
  // The closing slash keeps "Pop" from matching "Pop Rock/x.mp3". An empty folder gives "/", which
  // matches only paths that begin with a slash.
  prefix.push_back('/');
  return sql::catching([&] {
    // Comparing a substring takes `%` and `_` in folder names literally and respects case, which
    // LIKE would not do by default. length and substr both count characters, so non-ASCII names
    // work.
    sql::execute(db,
                 "DELETE FROM song_versions WHERE song_id IN (SELECT id FROM songs WHERE "
                 "substr(filepath, 1, length(?1)) = ?1)",
                 prefix);
    sql::execute(db, "DELETE FROM song_versions WHERE substr(filepath, 1, length(?1)) = ?1",
                 prefix);
    return static_cast<std::int64_t>(
        sql::execute(db, "DELETE FROM songs WHERE substr(filepath, 1, length(?1)) = ?1", prefix));
  });
}

std::expected<std::int64_t, CatalogError> delete_songs_by_id(Connection& db,
                                                             const std::vector<std::int64_t>& ids) {
  if (ids.empty()) return 0;
  return sql::catching([&] {
    return sql::transaction(db, [&] {
      // Version rows point at their song through an enforced foreign key, so they go first;
      // the repair below rebuilds or dissolves the groups the songs leave.
      SQLite::Statement versions(db, "DELETE FROM song_versions WHERE song_id = ?");
      SQLite::Statement songs(db, "DELETE FROM songs WHERE id = ?");
      std::int64_t deleted = 0;
      for (std::int64_t id : ids) {
        sql::bind(versions, 1, id);
        versions.exec();
        versions.reset();
        sql::bind(songs, 1, id);
        // Adds the rows really removed, so an unknown or repeated id adds 0: ids 5, 5, 9 with no
        // song 9 give 1.
        deleted += songs.exec();
        songs.reset();
      }
      // Runs once, after all deletes and inside their transaction, so groups are rebuilt from the
      // final set of songs.
      sql::take(repair_version_groups_internal(db));
      return deleted;
    });
  });
}

std::expected<std::int64_t, CatalogError> add_new_manufacturer_codes(Connection& db) {
  return sql::catching([&]() -> std::int64_t {
    const auto codes = sql::query_texts(
        db,
        "SELECT manufacturer_code FROM songs WHERE manufacturer_code != '' AND manufacturer_code "
        "NOT IN (SELECT manufacturer_code FROM manufacturer_pref) GROUP BY manufacturer_code "
        "ORDER BY COUNT(*) DESC, manufacturer_code");
    if (codes.empty()) return 0;
    sql::transaction(db, [&] {
      // Continues after the highest position: a maximum of 4 gives 5, and an empty table gives 0
      // through the -1. New codes then take 5, 6, 7 in the order read above, where equal song
      // counts are settled by code.
      const std::int64_t next = sql::query_int(
          db, "SELECT COALESCE(MAX(preference_order), -1) + 1 FROM manufacturer_pref");
      SQLite::Statement ins(
          db, "INSERT INTO manufacturer_pref (manufacturer_code, preference_order) VALUES (?, ?)");
      std::int64_t i = 0;
      for (const auto& code : codes) {
        sql::bind_all(ins, code, next + i++);
        ins.exec();
        ins.reset();
      }
    });
    return static_cast<std::int64_t>(codes.size());
  });
}

}  // namespace orv::catalog
