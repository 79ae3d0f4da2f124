/*
 * Computes statistics over the performance_history table and turns them into JSON. A Scope picks
 * the rows, one date or the whole history, and the helpers splice its filter text into their SQL
 * and bind its value as ?1, so the same queries serve both cases. The three public queries run
 * these helpers inside database_call, which hands a failure back as an error value, and fill plain
 * structs. The to_json overloads then work from those structs alone, without touching the
 * database.
 */
#include "history/analytics.hpp"

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include <algorithm>

#include "catalog/sql.hpp"
#include "history/history_db.hpp"

namespace orv::history {

namespace {

namespace sql = catalog::sql;
using nlohmann::ordered_json;

// The scope of the scoped figures: one night, or a condition every row passes. Only this
// filter text goes into the statements; the date itself is always bound as ?1.
struct Scope {
  // Held as a bare pointer, so the text must outlive the Scope; all_time and night both give
  // string literals.
  const char* filter;
  std::string bound;
};

// The condition is true for whatever non-NULL value is bound. It still mentions ?1 so that callers
// can bind parameter 1 in either scope; SQLite rejects a bind to a parameter the statement does
// not have.
Scope all_time() {
  return {"?1 = ?1", ""};
}

// A row whose sung_at SQLite cannot read as a date gives NULL here, and NULL equals nothing, so it
// belongs to no night yet still counts in all_time.
Scope night(const std::optional<std::string>& date) {
  if (!date) return all_time();
  return {"date(sung_at) = ?1", *date};
}

// Appends its own WHERE, so `select` must end at the table name, with no condition or grouping of
// its own.
std::int64_t scoped_count(catalog::Connection& db, const char* select, const Scope& scope) {
  const std::string q = fmt::format("{} WHERE {}", select, scope.filter);
  return sql::query_int(db, q.c_str(), scope.bound);
}

std::int64_t performances(catalog::Connection& db, const Scope& scope) {
  return scoped_count(db, "SELECT COUNT(*) FROM performance_history", scope);
}

std::int64_t singers(catalog::Connection& db, const Scope& scope) {
  return scoped_count(
      db, "SELECT COUNT(DISTINCT singer_name COLLATE NOCASE) FROM performance_history", scope);
}

// COUNT(DISTINCT ...) takes a single expression, so the artist and title pairs are grouped in a
// subquery and the groups counted. "ABBA"/"Waterloo" and "Abba"/"waterloo" make one group, hence
// one song.
std::int64_t songs(catalog::Connection& db, const Scope& scope) {
  const std::string q = fmt::format(
      "SELECT COUNT(*) FROM (SELECT 1 FROM performance_history WHERE {} "
      "GROUP BY artist COLLATE NOCASE, title COLLATE NOCASE)",
      scope.filter);
  return sql::query_int(db, q.c_str(), scope.bound);
}

// Equal counts are ordered by title. Where a group mixes spellings, the artist and title shown
// come from one of its rows, and SQLite does not promise which.
std::vector<SongCount> top_songs(catalog::Connection& db, const Scope& scope) {
  const std::string q = fmt::format(
      "SELECT artist, title, COUNT(*) AS n FROM performance_history WHERE {} "
      "GROUP BY artist COLLATE NOCASE, title COLLATE NOCASE ORDER BY n DESC, title ASC LIMIT {}",
      scope.filter, kTopListLimit);
  SQLite::Statement st(db, q);
  sql::bind(st, 1, scope.bound);
  return read_rows(st, [](SQLite::Statement& r) {
    return SongCount{sql::get_text(r, 0), sql::get_text(r, 1), sql::get_int(r, 2)};
  });
}

// `column` and `extra_filter` become part of the SQL text, so they must be constants from the
// code, never input. `extra_filter` stands directly before the scope's condition and must be empty
// or end in "AND "; for artists over all time the clause reads WHERE artist <> '' AND ?1 = ?1.
std::vector<NameCount> top_names(catalog::Connection& db, const Scope& scope, const char* column,
                                 const char* extra_filter) {
  const std::string q = fmt::format(
      "SELECT {0}, COUNT(*) AS n FROM performance_history WHERE {1}{2} "
      "GROUP BY {0} COLLATE NOCASE ORDER BY n DESC, {0} ASC LIMIT {3}",
      column, extra_filter, scope.filter, kTopListLimit);
  SQLite::Statement st(db, q);
  sql::bind(st, 1, scope.bound);
  return read_rows(st, [](SQLite::Statement& r) {
    return NameCount{sql::get_text(r, 0), sql::get_int(r, 1)};
  });
}

// The extra condition drops rows with an empty artist, and NULL ones too, since comparing NULL is
// never true. top_singers has no such condition.
std::vector<NameCount> top_artists(catalog::Connection& db, const Scope& scope) {
  return top_names(db, scope, "artist", "artist <> '' AND ");
}

std::vector<NameCount> top_singers(catalog::Connection& db, const Scope& scope) {
  return top_names(db, scope, "singer_name", "");
}

// Nights newest first; rows without a readable date make no night.
std::vector<NightSummary> nights_newest_first(catalog::Connection& db, std::optional<int> limit) {
  // Rows with an unreadable date share one group whose d is NULL. SQLite sorts NULL last in
  // descending order, so under a LIMIT that group cannot push out a dated night.
  std::string q =
      "SELECT date(sung_at) AS d, COUNT(*), COUNT(DISTINCT singer_name COLLATE NOCASE) "
      "FROM performance_history GROUP BY d ORDER BY d DESC";
  if (limit) q += fmt::format(" LIMIT {}", *limit);
  SQLite::Statement st(db, q);
  return read_rows(st, [](SQLite::Statement& r) {
    return NightSummary{sql::get_text(r, 0), sql::get_int(r, 1), sql::get_int(r, 2)};
  });
}

// Takes the date rather than a Scope because the order and the limit depend on it too: a single
// night is listed in full, while all time is cut to the latest rows, which needs the descending
// order.
std::vector<HistoryLogRow> log_rows(catalog::Connection& db,
                                    const std::optional<std::string>& date) {
  const Scope scope = night(date);
  const std::string q = fmt::format(
      "SELECT singer_name, artist, title, sung_at, source FROM performance_history WHERE {} {}",
      scope.filter,
      date ? "ORDER BY sung_at ASC"
           : fmt::format("ORDER BY sung_at DESC LIMIT {}", kAllTimeLogLimit));
  SQLite::Statement st(db, q);
  sql::bind(st, 1, scope.bound);
  return read_rows(st, [](SQLite::Statement& r) {
    return HistoryLogRow{sql::get_text(r, 0), sql::get_text(r, 1), sql::get_text(r, 2),
                         sql::get_text(r, 3), sql::get_text(r, 4)};
  });
}

// Has a database_call of its own, so a failing songs table costs this one figure and not the whole
// result.
std::int64_t library_songs(catalog::Connection& db) {
  auto n = database_call([&] { return sql::query_int(db, "SELECT COUNT(*) FROM songs"); });
  return n ? *n : 0;
}

ordered_json songs_json(const std::vector<SongCount>& list) {
  ordered_json out = ordered_json::array();
  for (const auto& s : list)
    out.push_back(ordered_json{{"artist", s.artist}, {"title", s.title}, {"n", s.n}});
  return out;
}

ordered_json names_json(const std::vector<NameCount>& list) {
  ordered_json out = ordered_json::array();
  for (const auto& s : list) out.push_back(ordered_json{{"name", s.name}, {"n", s.n}});
  return out;
}

ordered_json nights_json(const std::vector<NightSummary>& list) {
  ordered_json out = ordered_json::array();
  for (const auto& s : list)
    out.push_back(
        ordered_json{{"date", s.date}, {"performances", s.performances}, {"singers", s.singers}});
  return out;
}

}  // namespace

// The history figures are read in two guarded blocks, and an error in either returns at once,
// discarding what `a` already holds. The library count sits between them because its failure is
// tolerated.
std::expected<HistoryAnalytics, std::string> history_analytics(catalog::Connection& db) {
  HistoryAnalytics a;
  auto counted = database_call([&] {
    const Scope scope = all_time();
    a.total_performances = performances(db, scope);
    a.distinct_singers = singers(db, scope);
    a.distinct_songs = songs(db, scope);
  });
  if (!counted) return std::unexpected(std::move(counted.error()));
  a.library_songs = library_songs(db);
  auto rest = database_call([&] {
    const Scope scope = all_time();
    // COUNT(DISTINCT ...) skips NULL, so rows with an unreadable date add to total_performances
    // but not to this figure.
    a.nights = sql::query_int(db, "SELECT COUNT(DISTINCT date(sung_at)) FROM performance_history");
    a.top_songs = top_songs(db, scope);
    a.top_artists = top_artists(db, scope);
    a.top_singers = top_singers(db, scope);
    a.recent_nights = nights_newest_first(db, kRecentNights);
    // The query has to run newest first for its LIMIT to keep the latest nights; reversing
    // afterwards gives date order. Of 40 dated nights it returns the 40th down to the 11th, which
    // become the 11th to the 40th.
    std::reverse(a.recent_nights.begin(), a.recent_nights.end());
  });
  if (!rest) return std::unexpected(std::move(rest.error()));
  return a;
}

std::expected<HistoryDetail, std::string> history_detail(catalog::Connection& db,
                                                         const std::optional<std::string>& date) {
  return database_call([&] {
    const Scope scope = night(date);
    HistoryDetail d;
    d.date = date;
    d.performances = performances(db, scope);
    d.singers = singers(db, scope);
    d.songs = songs(db, scope);
    d.top_songs = top_songs(db, scope);
    d.top_artists = top_artists(db, scope);
    d.top_singers = top_singers(db, scope);
    // Not narrowed by `date`: the full list of nights comes back whichever night is asked for.
    d.all_nights = nights_newest_first(db, std::nullopt);
    d.log = log_rows(db, date);
    return d;
  });
}

std::expected<std::vector<HistoryGig>, std::string> history_gigs(catalog::Connection& db) {
  return database_call([&] {
    // DISTINCT works on the pair, so a gig stored under two labels appears twice. COALESCE
    // replaces only a NULL label; an empty one stays empty.
    SQLite::Statement st(db,
                         "SELECT DISTINCT gig_id, COALESCE(gig_label, gig_id) "
                         "FROM performance_history WHERE gig_id IS NOT NULL AND gig_id <> '' "
                         "ORDER BY 2 COLLATE NOCASE");
    std::vector<HistoryGig> out;
    while (st.executeStep()) out.push_back({sql::get_text(st, 0), sql::get_text(st, 1)});
    return out;
  });
}

ordered_json to_json(const HistoryAnalytics& a) {
  ordered_json out;
  out["total_performances"] = a.total_performances;
  out["distinct_singers"] = a.distinct_singers;
  out["distinct_songs"] = a.distinct_songs;
  out["library_songs"] = a.library_songs;
  out["nights"] = a.nights;
  out["top_songs"] = songs_json(a.top_songs);
  out["top_artists"] = names_json(a.top_artists);
  out["top_singers"] = names_json(a.top_singers);
  out["recent_nights"] = nights_json(a.recent_nights);
  return out;
}

ordered_json to_json(const HistoryDetail& d) {
  ordered_json out;
  // The key is written even for all time, with null as its value, so readers can count on it being
  // there.
  out["date"] = d.date ? ordered_json(*d.date) : ordered_json(nullptr);
  out["performances"] = d.performances;
  out["singers"] = d.singers;
  out["songs"] = d.songs;
  out["top_songs"] = songs_json(d.top_songs);
  out["top_artists"] = names_json(d.top_artists);
  out["top_singers"] = names_json(d.top_singers);
  out["all_nights"] = nights_json(d.all_nights);
  ordered_json log = ordered_json::array();
  for (const auto& r : d.log)
    log.push_back(ordered_json{{"singer", r.singer},
                               {"artist", r.artist},
                               {"title", r.title},
                               {"sung_at", r.sung_at},
                               {"source", r.source}});
  out["log"] = std::move(log);
  return out;
}

// Starting from array() makes an empty list come out as [] instead of null, as in the list helpers
// above.
ordered_json to_json(const std::vector<HistoryGig>& gigs) {
  ordered_json out = ordered_json::array();
  for (const auto& g : gigs)
    out.push_back(ordered_json{{"gig_id", g.gig_id}, {"gig_label", g.gig_label}});
  return out;
}

}  // namespace orv::history
