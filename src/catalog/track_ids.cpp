/*
 * Links the files in the deck playlists with their cached identification results. Candidates are
 * loaded with the cached row where one exists, a result is stored as a whole row, and accepted
 * names are copied into the playlists. The three operations share only the database and the file
 * path as key, and each turns exceptions into an error result through `catching`.
 */
#include "catalog/track_ids.hpp"

#include <SQLiteCpp/Statement.h>

#include "catalog/sql.hpp"

namespace orv::catalog {

// Grouping by path gives a file one row at its smallest sort_order: a file at places 7 and 3 is
// listed by 3. The left join keeps files without a cached row.
std::expected<std::vector<IdentifyCandidate>, CatalogError> load_identify_candidates(
    Connection& db) {
  return sql::catching([&] {
    // Columns 2 to 12 are the ones map_track_id_row reads.
    SQLite::Statement st(db, R"sql(
SELECT d.filepath, t.filepath IS NOT NULL, t.filepath, t.file_size, t.mtime, t.fingerprint_b64,
       t.acoustid_id, t.recording_mbid, t.id_artist, t.id_title, t.id_year, t.score, t.status
FROM (SELECT filepath, MIN(sort_order) AS first_place FROM deck_playlists GROUP BY filepath) d
LEFT JOIN track_id t ON t.filepath = d.filepath
ORDER BY d.first_place ASC
)sql");
    std::vector<IdentifyCandidate> out;
    while (st.executeStep()) {
      IdentifyCandidate c{sql::get_text(st, 0), std::nullopt};
      // Without a cached row the joined columns are all NULL, so the flag in column 1 decides
      // whether they are mapped. A mapping error is thrown on by `take` and ends the whole load.
      if (sql::get_int(st, 1) != 0) c.cached = sql::take(map_track_id_row(st));
      out.push_back(std::move(c));
    }
    return out;
  });
}

// Replaces the whole row, so an absent value overwrites an earlier one with NULL.
std::expected<void, CatalogError> write_track_id(Connection& db, const TrackIdRow& r) {
  return sql::catching([&] {
    SQLite::Statement st(db, R"sql(
INSERT OR REPLACE INTO track_id (filepath, file_size, mtime, fingerprint_b64, acoustid_id,
  recording_mbid, id_artist, id_title, id_year, score, status)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)
)sql");
    sql::bind_all(st, r.filepath, r.file_size, r.mtime, r.fingerprint_b64, r.acoustid_id,
                  r.recording_mbid, r.id_artist, r.id_title);
    // `sql::bind` has no overload for an optional integer, so the year is bound by hand; bind_all
    // has filled positions 1 to 8.
    if (r.id_year) {
      st.bind(9, static_cast<std::int64_t>(*r.id_year));
    } else {
      st.bind(9);
    }
    sql::bind(st, 10, r.score);
    sql::bind(st, 11, track_id_status_text(r.status));
    st.exec();
  });
}

std::expected<int, CatalogError> apply_identified_names(Connection& db, std::string_view filepath,
                                                        std::string_view artist,
                                                        std::string_view title) {
  return sql::catching([&] {
    // Arguments follow the ?1, ?2, ?3 numbering, not their order in the text. Changed rows become
    // locked, so repeating the call changes none of them again.
    return sql::execute(db,
                        "UPDATE deck_playlists SET artist = ?2, title = ?3, meta_locked = 1 "
                        "WHERE filepath = ?1 AND meta_locked = 0",
                        filepath, artist, title);
  });
}

}  // namespace orv::catalog
