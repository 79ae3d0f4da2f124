/*
 * Turns a list of plays into performance_history rows and keeps singer_log in step with them. The
 * connection is opened, tied to the stop flag and given its singer log first; then one transaction
 * writes every accepted play. The counters live outside that transaction because the summary is
 * built from them once it has succeeded.
 */
#include "history/import_writer.hpp"

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "catalog/connection.hpp"
#include "catalog/host_tables.hpp"
#include "catalog/sql.hpp"
#include "core/text.hpp"
#include "history/history_db.hpp"

namespace orv::history {

namespace sql = catalog::sql;

nlohmann::ordered_json to_json(const ImportSummary& s) {
  return nlohmann::ordered_json{
      {"performances", s.performances}, {"singers", s.singers}, {"detail", s.detail}};
}

std::expected<ImportSummary, std::string> write_imported_history(
    const std::filesystem::path& db_path, const std::vector<ImportedPlay>& plays,
    std::string_view source_label, const StopFlag* stop) {
  auto db = open_history_connection(db_path);
  if (!db) return std::unexpected(std::move(db.error()));
  catalog::interrupt_on_stop(*db, stop);
  if (auto log = catalog::ensure_singer_log(*db); !log) return std::unexpected(log.error());
  if (plays.empty()) return std::unexpected(std::string(kNoHistoryRows));

  std::unordered_set<std::string> singers;
  std::uint64_t written = 0;
  auto done = database_call([&] {
    sql::transaction(*db, [&] {
      // Rows without a date take the column's default, the current UTC date-time, read once so
      // that every row of the import that has none carries the same moment.
      const std::string now = sql::query_texts(*db, "SELECT datetime('now')").at(0);
      // Both statements are prepared once and reused, which is why each is reset before new values
      // are bound.
      SQLite::Statement insert(*db,
                               "INSERT INTO performance_history "
                               "(singer_name, artist, title, sung_at, source) "
                               "VALUES (?1, ?2, ?3, ?4, 'import')");
      // The dates are compared as text, so "2024-03-02 21:15:00" beats "2024-03-02". The bare
      // last_seen is the stored value, excluded.last_seen the new one.
      SQLite::Statement seen(*db,
                             "INSERT INTO singer_log (name, last_seen) VALUES (?1, ?2) "
                             "ON CONFLICT(name) DO UPDATE SET last_seen = "
                             "CASE WHEN excluded.last_seen > last_seen "
                             "THEN excluded.last_seen ELSE last_seen END");
      for (const ImportedPlay& play : plays) {
        const std::string_view singer = trim_unicode(play.singer);
        const std::string_view title = trim_unicode(play.title);
        if (singer.empty() || title.empty()) continue;
        // Folding case makes "Mia" and "MIA" one singer in the count; the rows keep the spelling
        // of the source.
        singers.insert(lower_unicode(singer));
        // A count of 0 or -3 still writes one row, and 5000 writes 1000.
        const std::int64_t n = std::clamp<std::int64_t>(play.count, 1, kMaxPlaysPerLine);
        const std::string_view artist = trim_unicode(play.artist);
        std::string_view played_at = trim_unicode(play.played_at);
        if (played_at.empty()) played_at = now;
        for (std::int64_t i = 0; i < n; ++i) {
          insert.reset();
          sql::bind_all(insert, singer, artist, title, played_at);
          insert.exec();
          ++written;
        }
        seen.reset();
        sql::bind_all(seen, singer, played_at);
        seen.exec();
      }
    });
  });
  if (!done) {
    // A stop interrupts the database call and so arrives as its failure. The flag is looked at
    // only on failure, so a stop set after the commit still returns the summary.
    if (stop_requested(stop)) return std::unexpected(std::string(kStoppedText));
    return std::unexpected(std::move(done.error()));
  }
  ImportSummary summary{written, singers.size(), ""};
  summary.detail = fmt::format("Imported {} performances for {} singers ({})", summary.performances,
                               summary.singers, source_label);
  return summary;
}

}  // namespace orv::history
