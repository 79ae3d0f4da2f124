/*
 * Answers reads on the songs table: lookups, counts, ordered lists and paged search, plus a check
 * for songs whose files are gone. Database work runs inside sql::catching, so its failures come
 * back as a CatalogError. Both search_songs overloads meet in search_page, which browses for a
 * blank query and otherwise picks ids and a count from the full-text match, then loads those rows
 * by id. When the pick declines, plain SQL statements do the work. Browsing, matching and counting
 * repeat one condition for browseable rows, which must change in all of them together.
 */
#include "catalog/song_queries.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>

#include "catalog/search_connection.hpp"
#include "catalog/search_page.hpp"
#include "catalog/sql.hpp"
#include "catalog/text_keys.hpp"
#include "core/text.hpp"

namespace orv::catalog {
namespace {

const std::string& browse_sql() {
  static const std::string q = fmt::format(
      "SELECT {} FROM songs WHERE version_group_id = 0 OR is_default_version = 1 "
      "ORDER BY artist COLLATE NOCASE, title COLLATE NOCASE LIMIT ? OFFSET ?",
      kSongColumns);
  return q;
}

// Used only when no pick could be made. Binds the match, then limit, then offset; kSearchCountSql
// must keep the same join and condition, or the total would not fit the pages.
const std::string& search_sql() {
  static const std::string q = fmt::format(
      "SELECT {} FROM songs_fts f JOIN songs s ON s.id = f.rowid "
      "WHERE songs_fts MATCH ? AND (s.version_group_id = 0 OR s.is_default_version = 1) "
      "ORDER BY s.artist COLLATE NOCASE, s.title COLLATE NOCASE LIMIT ? OFFSET ?",
      kSongColumnsS);
  return q;
}

constexpr const char* kSearchCountSql =
    "SELECT COUNT(*) FROM songs_fts f JOIN songs s ON s.id = f.rowid "
    "WHERE songs_fts MATCH ? AND (s.version_group_id = 0 OR s.is_default_version = 1)";

const std::string& song_by_id_sql() {
  static const std::string q = fmt::format("SELECT {} FROM songs WHERE id = ?", kSongColumns);
  return q;
}

// Runs `f` in a read transaction of its own unless the caller holds one.
template <typename F>
auto in_read_transaction(Connection& db, F&& f) {
  // Autocommit is off while a transaction is open, and SQLite cannot nest BEGIN, so `f` then runs
  // directly under the caller's transaction.
  if (sqlite3_get_autocommit(db.getHandle()) == 0) return f();
  return sql::transaction(db, std::forward<F>(f));
}

std::optional<CatalogSong> song_by_id(Connection& db, std::int64_t id) {
  SQLite::Statement st(db, song_by_id_sql());
  sql::bind(st, 1, id);
  auto rows = read_songs(st);
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

std::vector<CatalogSong> browse(Connection& db, std::int64_t limit, std::int64_t offset) {
  SQLite::Statement st(db, browse_sql());
  sql::bind_all(st, limit, offset);
  return read_songs(st);
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const SongSearchPage& p) {
  j = nlohmann::ordered_json::object();
  j["songs"] = serialize_song_list(p.songs);
  j["total_count"] = p.total_count;
  j["page"] = p.page;
  j["page_size"] = p.page_size;
  j["has_more"] = p.has_more;
}

std::expected<std::optional<CatalogSong>, CatalogError> get_song(Connection& db, std::int64_t id) {
  return sql::catching([&] { return song_by_id(db, id); });
}

// The lookup finds only the id and leaves the row to song_by_id. `st` is still on its row during
// that second read, which keeps the connection's read transaction open, so both see the same
// snapshot.
std::expected<std::optional<CatalogSong>, CatalogError> get_song_by_filepath(
    Connection& db, std::string_view filepath) {
  return sql::catching([&]() -> std::optional<CatalogSong> {
    SQLite::Statement st(db, "SELECT id FROM songs WHERE filepath = ?");
    sql::bind(st, 1, filepath);
    if (!st.executeStep()) return std::nullopt;
    const std::int64_t id = sql::get_int(st, 0);
    return song_by_id(db, id);
  });
}

std::expected<std::int64_t, CatalogError> count_songs(Connection& db) {
  return sql::catching([&] { return sql::query_int(db, "SELECT COUNT(*) FROM songs"); });
}

std::expected<std::vector<CatalogSong>, CatalogError> get_all_songs_paginated(Connection& db,
                                                                              std::int64_t limit,
                                                                              std::int64_t offset) {
  return sql::catching([&] { return browse(db, limit, offset); });
}

namespace {

// The page and count of a search; `ranks`, when given, is the kept order of `db`'s catalog.
std::expected<SongSearchPage, CatalogError> search_page(Connection& db, SearchRanks* ranks,
                                                        std::string_view query, std::int64_t page,
                                                        std::int64_t page_size) {
  return sql::catching([&] {
    SongSearchPage out;
    // The clamped values are what the page reports back: a requested size of 500 becomes 200, and
    // page 0 becomes 1. Page 3 of size 50 then starts at offset 100.
    out.page_size = std::clamp<std::int64_t>(page_size, 1, kMaxSearchPageSize);
    out.page = std::max<std::int64_t>(page, 1);
    // Saturate rather than overflow for absurd page numbers; such pages are simply empty.
    std::int64_t offset = 0;
    if (__builtin_mul_overflow(out.page - 1, out.page_size, &offset))
      offset = std::numeric_limits<std::int64_t>::max();
    if (orv::trim_unicode(query).empty()) {
      out.songs = browse(db, out.page_size, offset);
      out.total_count = sql::query_int(
          db, "SELECT COUNT(*) FROM songs WHERE version_group_id = 0 OR is_default_version = 1");
    } else {
      const std::string match = build_fts_query(query);
      // The kept order reflects committed rows only: inside a caller's transaction, which may
      // hold writes of its own that it can still roll back, the match is read whole instead.
      if (sqlite3_get_autocommit(db.getHandle()) == 0) ranks = nullptr;
      // The page and its count from one read of the match, under one snapshot.
      auto picked = in_read_transaction(db, [&]() -> std::optional<SearchPick> {
        // Either picker can return none, when it cannot vouch for the order. That result leaves
        // before any song is added, so the fallback below starts with an empty list.
        auto pick = ranks != nullptr ? ranks->pick(db, match, offset, out.page_size)
                                     : pick_search_page(db, match, offset, out.page_size);
        if (!pick) return pick;
        // One statement serves every id of the page. Songs are appended in the order of the picked
        // ids, which is the page order, and the reset is needed because SQLite refuses new
        // bindings on a statement that is still stepping.
        SQLite::Statement one(db, song_by_id_sql());
        for (std::int64_t id : pick->ids) {
          sql::bind(one, 1, id);
          for (auto& song : read_songs(one)) out.songs.push_back(std::move(song));
          one.reset();
        }
        return pick;
      });
      if (picked) {
        out.total_count = picked->total;
      } else {
        SQLite::Statement st(db, search_sql());
        sql::bind_all(st, match, out.page_size, offset);
        out.songs = read_songs(st);
        out.total_count = sql::query_int(db, kSearchCountSql, build_fts_query(query));
      }
    }
    // Counts the songs really loaded, not the page size. With 180 matches and size 50, page 3 ends
    // at 150 and has more, while page 4 loads 30, ends at 180 and has none. The sum saturates like
    // the offset, so a far page never wraps round to a false "more".
    std::int64_t shown_end = 0;
    if (__builtin_add_overflow(offset, static_cast<std::int64_t>(out.songs.size()), &shown_end))
      shown_end = std::numeric_limits<std::int64_t>::max();
    out.has_more = shown_end < out.total_count;
    return out;
  });
}

}  // namespace

std::expected<SongSearchPage, CatalogError> search_songs(Connection& db, std::string_view query,
                                                         std::int64_t page,
                                                         std::int64_t page_size) {
  return search_page(db, nullptr, query, page, page_size);
}

// The ranks must be the ones kept for this very connection, since their order was read through it.
std::expected<SongSearchPage, CatalogError> search_songs(SearchConnection& search,
                                                         std::string_view query, std::int64_t page,
                                                         std::int64_t page_size) {
  return search_page(search.db(), &search.ranks(), query, page, page_size);
}

std::expected<std::vector<CatalogSong>, CatalogError> get_song_versions(Connection& db,
                                                                        std::int64_t group_id) {
  return sql::catching([&] {
    static const std::string q = fmt::format(
        "SELECT {} FROM songs WHERE version_group_id = ? ORDER BY is_default_version DESC, id",
        kSongColumns);
    SQLite::Statement st(db, q);
    sql::bind(st, 1, group_id);
    return read_songs(st);
  });
}

std::expected<std::vector<CatalogSong>, CatalogError> find_missing_songs(
    Connection& db, const std::optional<std::filesystem::path>& library_root) {
  // Only the database read is wrapped. All rows are in memory before the first file is tested, so
  // no statement stays open during slow disk access, and the result keeps the filepath order.
  auto all = sql::catching([&] {
    static const std::string q =
        fmt::format("SELECT {} FROM songs ORDER BY filepath", kSongColumns);
    SQLite::Statement st(db, q);
    return read_songs(st);
  });
  if (!all) return std::unexpected(all.error());
  std::vector<CatalogSong> missing;
  for (auto& song : *all) {
    std::filesystem::path p(song.filepath);
    if (!p.is_absolute()) {
      if (!library_root) continue;
      // With root "/music", "Pop/a.mp3" is tested as "/music/Pop/a.mp3"; absolute paths are tested
      // as stored.
      p = *library_root / p;
    }
    std::error_code ec;
    const auto st = std::filesystem::status(p, ec);
    // An error counts as missing too, so a file behind an unreadable folder is listed although it
    // may exist. Links are followed, so a dangling one is also listed. The song may be moved out
    // because `all` is not used again.
    if (ec || st.type() == std::filesystem::file_type::not_found)
      missing.push_back(std::move(song));
  }
  return missing;
}

}  // namespace orv::catalog
