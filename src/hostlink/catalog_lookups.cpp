/*
 * Resolves what a singer asked for to a row of the catalog, and runs the catalog search. A phone
 * request is looked up by id, compared with the title and artist that came with it, looked up
 * again by name on a mismatch, and at last turned into a placeholder, so it always yields a match
 * object. The single-song lookups share one helper that opens a connection, runs one statement and
 * turns failures into an empty result. The search comes in two forms, one borrowing a kept
 * connection and one opening its own.
 */
#include "hostlink/catalog_lookups.hpp"

#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include "catalog/connection.hpp"
#include "catalog/init.hpp"
#include "core/ascii.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace orv::hostlink {
namespace {

constexpr std::string_view kLookupsLog = "hostlink";

// The first row of a three-text-column query, or none when there is no row, a column is not
// text, or anything fails.
template <typename Bind>
std::optional<CatalogMatch> first_match(const std::filesystem::path& db_path, const char* sql,
                                        Bind&& bind) {
  // SQLiteCpp reports a failed prepare, bind or step by throwing; catching here keeps a database
  // error from reaching the caller, who sees the same result as for no row.
  try {
    auto db = catalog::open_connection(db_path);
    if (!db) return std::nullopt;
    SQLite::Statement st(*db, sql);
    bind(st);
    if (!st.executeStep()) return std::nullopt;
    // Checked before the strings are read, because a NULL column would otherwise read as an empty
    // string and pass for a real path, title or artist.
    for (int i = 0; i < 3; ++i)
      if (st.getColumn(i).getType() != SQLITE_TEXT) return std::nullopt;
    return CatalogMatch{st.getColumn(0).getString(), st.getColumn(1).getString(),
                        st.getColumn(2).getString()};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<CatalogMatch> lookup_song_file(const std::filesystem::path& db_path,
                                             std::int64_t song_id) {
  return first_match(db_path, "SELECT filepath, title, artist FROM songs WHERE id = ?1",
                     [&](SQLite::Statement& st) { st.bind(1, static_cast<int64_t>(song_id)); });
}

std::optional<CatalogMatch> find_song_by_artist_title(const std::filesystem::path& db_path,
                                                      std::string_view artist,
                                                      std::string_view title) {
  // NOCASE folds ASCII letters only, the same rule `song_matches_request` applies. With rows 4
  // (not default) and 9 (default) both matching, 9 is taken.
  static constexpr const char* kSql =
      "SELECT filepath, title, artist FROM songs "
      "WHERE artist = ?1 COLLATE NOCASE AND title = ?2 COLLATE NOCASE "
      "ORDER BY is_default_version DESC, id "
      "LIMIT 1";
  const std::string a(trim_unicode(artist));
  const std::string t(trim_unicode(title));
  return first_match(db_path, kSql, [&](SQLite::Statement& st) {
    st.bind(1, a);
    st.bind(2, t);
  });
}

// Takes title before artist, the reverse of `find_song_by_artist_title`; both are string views, so
// a swap would compile. No song counts as no match, which sends the caller on to the lookup by
// name.
bool song_matches_request(const std::optional<CatalogMatch>& found, std::string_view title,
                          std::string_view artist) {
  if (!found) return false;
  return ascii_iequals(trim_unicode(found->title), trim_unicode(title)) &&
         ascii_iequals(trim_unicode(found->artist), trim_unicode(artist));
}

std::optional<std::string> song_display_label(const std::optional<CatalogMatch>& found) {
  if (!found) return std::nullopt;
  return fmt::format("{} - {}", found->artist, found->title);
}

CatalogMatch request_song_or_placeholder(const std::optional<CatalogMatch>& result,
                                         std::int64_t song_id, std::string_view title,
                                         std::string_view artist) {
  if (result) return *result;
  logf(kLookupsLog, "Request for song id {} not found in local catalog", song_id);
  const std::string_view t = trim_unicode(title);
  CatalogMatch placeholder;
  // " Hello " becomes "Hello (not in library)"; a blank title with id 42 becomes "Unknown song (id
  // 42 not in library)". `filepath` stays empty, which tells a placeholder from a catalog row.
  placeholder.title = t.empty() ? fmt::format("Unknown song (id {} not in library)", song_id)
                                : fmt::format("{} (not in library)", t);
  placeholder.artist = std::string(trim_unicode(artist));
  return placeholder;
}

CatalogMatch match_request_song(const std::filesystem::path& db_path, std::int64_t song_id,
                                std::string_view artist, std::string_view title) {
  std::optional<CatalogMatch> kept = lookup_song_file(db_path, song_id);
  // A blank title leaves nothing to check the id against, so the id's result stands, even when it
  // is none.
  if (!trim_unicode(title).empty() && !song_matches_request(kept, title, artist)) {
    const auto label = song_display_label(kept);
    logf(kLookupsLog,
         "Request id {} resolved to {} but singer asked for '{} - {}'; re-resolving by name",
         song_id, label ? fmt::format("Some(\"{}\")", *label) : std::string("None"), artist, title);
    // Replaces the id's row even when the name finds nothing: a request for one song then gets the
    // placeholder, not the different song that holds its id.
    kept = find_song_by_artist_title(db_path, artist, title);
  }
  return request_song_or_placeholder(kept, song_id, title, artist);
}

std::optional<catalog::SongSearchPage> search_catalog(catalog::SearchConnections& kept,
                                                      const std::filesystem::path& db_path,
                                                      std::string_view query, std::int64_t page,
                                                      std::int64_t page_size) {
  // The catalog was brought up to date at start-up, as for the operator's search.
  auto search = kept.take(db_path);
  if (!search) {
    logf(kLookupsLog, "Host client failed to open catalog DB: {}", search.error().message);
    return std::nullopt;
  }
  auto result = catalog::search_songs(*search, query, page, page_size);
  // Returning here destroys the connection instead of giving it back, so one whose search failed
  // is not used again.
  if (!result) return std::nullopt;
  kept.give_back(std::move(*search));
  return std::move(*result);
}

std::optional<catalog::SongSearchPage> search_catalog(const std::filesystem::path& db_path,
                                                      std::string_view query, std::int64_t page,
                                                      std::int64_t page_size) {
  auto db = catalog::open_connection(db_path);
  if (!db) {
    logf(kLookupsLog, "Host client failed to open catalog DB: {}", db.error().message);
    return std::nullopt;
  }
  // Has to precede the search, as this connection may be the first on a catalog not yet brought up
  // to date. A failure here gives none without a log line.
  if (!catalog::init_catalog_db(*db)) return std::nullopt;
  auto result = catalog::search_songs(*db, query, page, page_size);
  if (!result) return std::nullopt;
  return std::move(*result);
}

}  // namespace orv::hostlink
