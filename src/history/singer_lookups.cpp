/*
 * Answers questions about a stage name from the performance history and matches artist and title
 * pairs to catalog files. Each function trims its text, binds it to a statement and runs that
 * inside database_call, which hands a database failure back as error text. Only
 * archive_stage_name_history writes, and it does so in three separate calls whose order matters.
 */
#include "history/singer_lookups.hpp"

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include "catalog/sql.hpp"
#include "core/text.hpp"
#include "history/history_db.hpp"

namespace orv::history {

namespace sql = catalog::sql;

// Groups by song without regard to ASCII case, so plays logged as "ABBA" and "Abba" with the same
// title give one row with a count of 2. The inner query picks one catalog file for each group,
// preferring the default version and then the lowest id, and COALESCE turns a missing match into
// empty text. ORDER BY 4 refers to the latest sung_at, so the column order of the SELECT must not
// change alone.
std::expected<std::vector<SingerSongStat>, std::string> singer_history_stats(
    catalog::Connection& db, std::string_view singer_name) {
  const std::string name(trim_unicode(singer_name));
  return database_call([&] {
    // The bare artist and title come from the row of the max(): the latest spelling.
    SQLite::Statement st(db, R"sql(
SELECT h.artist, h.title, COUNT(*), MAX(h.sung_at),
  COALESCE((SELECT s.filepath FROM songs s
            WHERE s.artist = h.artist COLLATE NOCASE AND s.title = h.title COLLATE NOCASE
            ORDER BY s.is_default_version DESC, s.id ASC LIMIT 1), '')
FROM performance_history h
WHERE h.singer_name = ?1 COLLATE NOCASE
GROUP BY h.artist COLLATE NOCASE, h.title COLLATE NOCASE
ORDER BY 4 DESC
)sql");
    sql::bind(st, 1, name);
    return read_rows(st, [](SQLite::Statement& row) {
      return SingerSongStat{sql::get_text(row, 0), sql::get_text(row, 1), sql::get_int(row, 2),
                            sql::get_text(row, 3), sql::get_text(row, 4)};
    });
  });
}

// Uses the same name test as the UPDATE in archive_stage_name_history, so it tells beforehand how
// many performances an archive would move, as long as none are added in between.
std::expected<std::int64_t, std::string> stage_name_history_count(catalog::Connection& db,
                                                                  std::string_view name) {
  const std::string trimmed(trim_unicode(name));
  return database_call([&] {
    return sql::query_int(
        db, "SELECT COUNT(*) FROM performance_history WHERE singer_name = ?1 COLLATE NOCASE",
        trimmed);
  });
}

// Ascending order together with the limit means that a longer history loses its newest
// performances, not its oldest.
std::expected<std::vector<SingerPerformance>, std::string> history_for_singer(
    catalog::Connection& db, std::string_view name) {
  const std::string trimmed(trim_unicode(name));
  return database_call([&] {
    SQLite::Statement st(db,
                         "SELECT artist, title, sung_at FROM performance_history "
                         "WHERE singer_name = ?1 COLLATE NOCASE ORDER BY sung_at ASC LIMIT ?2");
    sql::bind_all(st, trimmed, kSingerHistoryLimit);
    return read_rows(st, [](SQLite::Statement& row) {
      return SingerPerformance{sql::get_text(row, 0), sql::get_text(row, 1), sql::get_text(row, 2)};
    });
  });
}

// For the name " Ann " and the date 2024-05-01 the result is "Ann (archived 2024-05-01)".
std::string archived_stage_name(std::string_view name, std::string_view local_date) {
  return fmt::format("{} (archived {})", trim_unicode(name), local_date);
}

std::expected<std::int64_t, std::string> archive_stage_name_history(catalog::Connection& db,
                                                                    std::string_view name,
                                                                    std::string_view local_date) {
  const std::string trimmed(trim_unicode(name));
  const std::string archived = archived_stage_name(trimmed, local_date);
  // The number of changed rows is the answer of the whole function. Zero is a success: the name
  // had no history, and the singer log is still handled.
  auto moved = database_call([&] {
    return static_cast<std::int64_t>(sql::execute(db,
                                                  "UPDATE performance_history SET singer_name = ?2 "
                                                  "WHERE singer_name = ?1 COLLATE NOCASE",
                                                  trimmed, archived));
  });
  // Without the history moved, the singer log must keep the old name, so nothing further is tried.
  if (!moved) return moved;
  (void)database_call([&] {
    // OR IGNORE leaves the row as it is when the archived name is already taken. The DELETE that
    // follows then removes that leftover; run first, it would leave nothing to rename.
    sql::execute(db, "UPDATE OR IGNORE singer_log SET name = ?2 WHERE name = ?1", trimmed,
                 archived);
  });
  (void)database_call([&] { sql::execute(db, "DELETE FROM singer_log WHERE name = ?1", trimmed); });
  return moved;
}

// The answer has one element for each pair considered, in the same order, so callers can match
// them by index. For 250 pairs it holds 200 elements, and the last 50 get none.
std::expected<std::vector<std::string>, std::string> resolve_songs_by_meta(
    catalog::Connection& db, const std::vector<std::pair<std::string, std::string>>& pairs) {
  return database_call([&] {
    SQLite::Statement st(db,
                         "SELECT filepath FROM songs "
                         "WHERE artist = ?1 COLLATE NOCASE AND title = ?2 COLLATE NOCASE "
                         "ORDER BY is_default_version DESC, id ASC LIMIT 1");
    std::vector<std::string> out;
    const std::size_t n = std::min(pairs.size(), kMaxResolvedPairs);
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      // One prepared statement serves all pairs. SQLite refuses new bindings on a statement that
      // has been stepped and not reset, so this must come before the bind.
      st.reset();
      sql::bind_all(st, trim_unicode(pairs[i].first), trim_unicode(pairs[i].second));
      // A pair without a match adds empty text instead of being skipped, which keeps the positions
      // aligned.
      out.push_back(st.executeStep() ? sql::get_text(st, 0) : std::string());
    }
    return out;
  });
}

nlohmann::ordered_json to_json(const SingerSongStat& s) {
  return nlohmann::ordered_json{{"song_artist", s.song_artist},
                                {"song_title", s.song_title},
                                {"times_sung", s.times_sung},
                                {"last_sung", s.last_sung},
                                {"filepath", s.filepath}};
}

nlohmann::ordered_json to_json(const SingerPerformance& p) {
  return nlohmann::ordered_json{{"artist", p.artist}, {"title", p.title}, {"sung_at", p.sung_at}};
}

}  // namespace orv::history
