/*
 * Adds a play to a song's count and writes a history row for each singer named. Both actions come
 * in two forms: one takes a path and opens a connection for that call, then hands over to the one
 * that works on an open connection. Errors come back as plain database text.
 */
#include "catalog/performance_record.hpp"

#include <SQLiteCpp/Statement.h>

#include "catalog/connection.hpp"
#include "catalog/host_tables.hpp"
#include "core/text.hpp"

namespace orv::catalog {

std::expected<void, std::string> bump_song_play_count(const std::filesystem::path& db_path,
                                                      std::string_view artist,
                                                      std::string_view title) {
  auto db = open_connection(db_path);
  if (!db) return std::unexpected(db.error().message);
  return bump_song_play_count(*db, artist, title);
}

std::expected<void, std::string> bump_song_play_count(Connection& db, std::string_view artist,
                                                      std::string_view title) {
  try {
    // The subquery settles on one row, the default version first and then the lowest id, so other
    // copies of the title keep their counts. When no song matches, nothing is updated and the call
    // still succeeds.
    SQLite::Statement st(db,
                         "UPDATE songs SET play_count = play_count + 1 WHERE id = ("
                         "SELECT id FROM songs WHERE artist = ?1 COLLATE NOCASE "
                         "AND title = ?2 COLLATE NOCASE "
                         "ORDER BY is_default_version DESC, id ASC LIMIT 1)");
    st.bind(1, std::string(trim_unicode(artist)));
    st.bind(2, std::string(trim_unicode(title)));
    st.exec();
    return {};
  } catch (const SQLite::Exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::expected<void, std::string> record_performance_history(
    const std::filesystem::path& db_path, const std::vector<std::string>& singer_names,
    std::string_view artist, std::string_view title, const std::optional<HistoryGig>& gig) {
  auto db = open_connection(db_path);
  if (!db) return std::unexpected(db.error().message);
  // The form on an open connection does not do this step, so its callers need the history table in
  // place beforehand.
  if (auto ready = ensure_performance_history(*db); !ready) return ready;
  return record_performance_history(*db, singer_names, artist, title, gig);
}

std::expected<void, std::string> record_performance_history(
    Connection& db, const std::vector<std::string>& singer_names, std::string_view artist,
    std::string_view title, const std::optional<HistoryGig>& gig) {
  try {
    SQLite::Statement st(db,
                         "INSERT INTO performance_history "
                         "(singer_name, artist, title, sung_at, gig_id, gig_label) "
                         "VALUES (?1, ?2, ?3, datetime('now', 'localtime'), ?4, ?5)");
    const std::string a(trim_unicode(artist));
    const std::string t(trim_unicode(title));
    for (const auto& name : singer_names) {
      const std::string_view singer = trim_unicode(name);
      // Blank names get no row: "Ann" and "  " together produce one entry.
      if (singer.empty()) continue;
      st.reset();
      // A reset keeps the old bindings, so they are cleared separately. Parameters left unbound
      // are stored as NULL: both gig columns without a gig, only gig_label when the gig has no
      // label.
      st.clearBindings();
      st.bind(1, std::string(singer));
      st.bind(2, a);
      st.bind(3, t);
      if (gig) {
        st.bind(4, gig->id);
        if (gig->label) st.bind(5, *gig->label);
      }
      st.exec();
    }
    return {};
  } catch (const SQLite::Exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace orv::catalog
