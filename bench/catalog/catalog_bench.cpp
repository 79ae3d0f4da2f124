// Catalog speed on a generated library of 100,000 songs: initialisation, bulk import, and one
// search page with its count for typical queries, next to the same page and count as the two
// plain statements, as a LIKE scan and as the bare match without its rows. Compare BM_SearchPage
// (a kept search connection) and BM_SearchPageOneShot with BM_SearchPageTwoStatements and
// BM_SearchMatchOnly of the same run (--benchmark_filter=Search); ratios, not times, carry
// between machines.
#include <SQLiteCpp/Statement.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "catalog/catalog_song.hpp"
#include "catalog/connection.hpp"
#include "catalog/init.hpp"
#include "catalog/scan_support.hpp"
#include "catalog/search_connection.hpp"
#include "catalog/song_queries.hpp"
#include "catalog/song_writes.hpp"
#include "catalog/text_keys.hpp"
#include "catalog/versions.hpp"
#include "generated_catalog.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orv::catalog;
using namespace orv::bench;

// The generated library and the shared catalog come from generated_catalog.hpp.

void BM_InitNewFile(benchmark::State& state) {
  TempFolder folder;
  int n = 0;
  for (auto _ : state) {
    auto db = open(folder.path() / ("new" + std::to_string(n++) + ".db"));
    if (!init_catalog_db(db)) state.SkipWithError("init failed");
  }
}
BENCHMARK(BM_InitNewFile)->Unit(benchmark::kMillisecond);

void BM_InitUpToDate100k(benchmark::State& state) {
  auto db = open(shared().path);
  for (auto _ : state) {
    if (!init_catalog_db(db)) state.SkipWithError("init failed");
  }
}
BENCHMARK(BM_InitUpToDate100k)->Unit(benchmark::kMillisecond);

void BM_BulkUpsert100k(benchmark::State& state) {
  const auto& songs = library();
  TempFolder folder;
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto db = open(folder.path() / ("bulk" + std::to_string(n++) + ".db"));
    if (!init_catalog_db(db)) state.SkipWithError("init failed");
    state.ResumeTiming();
    bulk_import(db, songs);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(songs.size()));
}
BENCHMARK(BM_BulkUpsert100k)->Unit(benchmark::kMillisecond)->Iterations(2);

// One file at a time, as the folder watcher adds them: own transaction and group rebuild each.
void BM_UpsertSingleInto100k(benchmark::State& state) {
  auto db = open(shared().path);
  int i = 0;
  for (auto _ : state) {
    ScannedSong s = library()[static_cast<std::size_t>(i % kSongs)];
    s.filepath = "Watcher/" + std::to_string(i++) + ".zip";
    if (!upsert_song(db, s)) state.SkipWithError("upsert failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UpsertSingleInto100k)->Unit(benchmark::kMicrosecond);

const char* const kQueries[] = {"love", "zoe park", "don't stop", "beyonce", "ab cd", "xyzzy"};

// A search connection kept open, as the search panel's: the catalog order is read once, then each
// page comes from its match's ids alone.
void BM_SearchPage(benchmark::State& state) {
  auto search = SearchConnection::open(shared().path);
  if (!search) std::abort();
  const char* query = kQueries[state.range(0)];
  state.SetLabel(query);
  // The order is read by the first search; the figure is that of the searches after it.
  if (!search_songs(*search, query, 1, 50)) std::abort();
  std::int64_t total = 0;
  for (auto _ : state) {
    auto page = search_songs(*search, query, 1, 50);
    if (!page) state.SkipWithError("search failed");
    total = page->total_count;
    benchmark::DoNotOptimize(page);
  }
  state.counters["matches"] = static_cast<double>(total);
  state.counters["order_reads"] = static_cast<double>(search->ranks().reads());
}
BENCHMARK(BM_SearchPage)->DenseRange(0, std::size(kQueries) - 1)->Unit(benchmark::kMicrosecond);

// The same kept connection when another connection commits `write` before every search.
void search_after_writes(benchmark::State& state, const char* write) {
  auto search = SearchConnection::open(shared().path);
  auto writer = open(shared().path);
  if (!search) std::abort();
  const char* query = kQueries[state.range(0)];
  state.SetLabel(query);
  if (!search_songs(*search, query, 1, 50)) std::abort();
  std::int64_t total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    writer.exec(write);
    state.ResumeTiming();
    auto page = search_songs(*search, query, 1, 50);
    if (!page) state.SkipWithError("search failed");
    total = page->total_count;
    benchmark::DoNotOptimize(page);
  }
  state.counters["matches"] = static_cast<double>(total);
  state.counters["order_reads"] = static_cast<double>(search->ranks().reads());
}

// An edit of the order (an artist's case turned over), so each search reads the catalog order
// again first.
void BM_SearchPageAfterChange(benchmark::State& state) {
  search_after_writes(state,
                      "UPDATE songs SET artist = CASE WHEN artist = upper(artist) THEN "
                      "lower(artist) ELSE upper(artist) END WHERE id = 1");
}
BENCHMARK(BM_SearchPageAfterChange)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A play count bumped, as after every song of a show: the order is kept (order_reads stays 1).
void BM_SearchPageAfterPlayCount(benchmark::State& state) {
  search_after_writes(state, "UPDATE songs SET play_count = play_count + 1 WHERE id = 1");
}
BENCHMARK(BM_SearchPageAfterPlayCount)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A search that keeps nothing between searches, on one warm connection: one read of the match
// with every browseable match's sort keys, the page picked in memory.
void BM_SearchPageOneShot(benchmark::State& state) {
  auto search = SearchConnection::open(shared().path);
  if (!search) std::abort();
  const char* query = kQueries[state.range(0)];
  state.SetLabel(query);
  std::int64_t total = 0;
  for (auto _ : state) {
    auto page = search_songs(search->db(), query, 1, 50);
    if (!page) state.SkipWithError("search failed");
    total = page->total_count;
    benchmark::DoNotOptimize(page);
  }
  state.counters["matches"] = static_cast<double>(total);
}
BENCHMARK(BM_SearchPageOneShot)
    ->DenseRange(0, std::size(kQueries) - 1)
    ->Unit(benchmark::kMicrosecond);

// A connection opened for each search, keeping nothing (the search command did this before it
// kept its connections): the file is opened and its schema read every time.
void BM_SearchPageNewConnection(benchmark::State& state) {
  const char* query = kQueries[state.range(0)];
  state.SetLabel(query);
  std::int64_t total = 0;
  for (auto _ : state) {
    auto search = SearchConnection::open(shared().path);
    if (!search) std::abort();
    auto page = search_songs(search->db(), query, 1, 50);
    if (!page) state.SkipWithError("search failed");
    total = page->total_count;
    benchmark::DoNotOptimize(page);
  }
  state.counters["matches"] = static_cast<double>(total);
}
BENCHMARK(BM_SearchPageNewConnection)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The anchor: the same page and count as two statements, each running the match, the page
// sorting every match with all its columns (what the sqlite3 shell does with the same SQL).
void BM_SearchPageTwoStatements(benchmark::State& state) {
  auto db = open(shared().path);
  const char* query = kQueries[state.range(0)];
  state.SetLabel(query);
  const std::string match = build_fts_query(query);
  std::int64_t total = 0;
  for (auto _ : state) {
    SQLite::Statement page(db,
                           std::string("SELECT ") + kSongColumnsS +
                               " FROM songs_fts f JOIN songs s ON s.id = f.rowid WHERE songs_fts "
                               "MATCH ? AND (s.version_group_id = 0 OR s.is_default_version = 1) "
                               "ORDER BY s.artist COLLATE NOCASE, s.title COLLATE NOCASE LIMIT ? "
                               "OFFSET ?");
    page.bind(1, match);
    page.bind(2, 50);
    page.bind(3, 0);
    auto songs = read_songs(page);
    benchmark::DoNotOptimize(songs);
    SQLite::Statement count(db,
                            "SELECT COUNT(*) FROM songs_fts f JOIN songs s ON s.id = f.rowid "
                            "WHERE songs_fts MATCH ? AND (s.version_group_id = 0 OR "
                            "s.is_default_version = 1)");
    count.bind(1, match);
    count.executeStep();
    total = count.getColumn(0).getInt64();
  }
  state.counters["matches"] = static_cast<double>(total);
}
BENCHMARK(BM_SearchPageTwoStatements)
    ->DenseRange(0, std::size(kQueries) - 1)
    ->Unit(benchmark::kMicrosecond);

// The full-text match alone, its row ids read and nothing joined: the floor of any search page
// that needs the count of every match.
void BM_SearchMatchOnly(benchmark::State& state) {
  auto db = open(shared().path);
  const char* query = kQueries[state.range(0)];
  state.SetLabel(query);
  const std::string match = build_fts_query(query);
  std::int64_t total = 0;
  for (auto _ : state) {
    SQLite::Statement st(db, "SELECT rowid FROM songs_fts WHERE songs_fts MATCH ?");
    st.bind(1, match);
    total = 0;
    while (st.executeStep()) total += st.getColumn(0).getInt64() > 0;
  }
  state.counters["matches"] = static_cast<double>(total);
}
BENCHMARK(BM_SearchMatchOnly)
    ->DenseRange(0, std::size(kQueries) - 1)
    ->Unit(benchmark::kMicrosecond);

// The same page as a LIKE scan over artist, title and file name (no folding, no prefix rules).
void BM_LikeScanPage(benchmark::State& state) {
  auto db = open(shared().path);
  const char* query = kQueries[state.range(0)];
  state.SetLabel(query);
  const std::string pattern = std::string("%") + query + "%";
  std::int64_t total = 0;
  for (auto _ : state) {
    SQLite::Statement page(db,
                           "SELECT id, artist, title FROM songs WHERE (artist LIKE ?1 OR title "
                           "LIKE ?1 OR filename LIKE ?1) AND (version_group_id = 0 OR "
                           "is_default_version = 1) ORDER BY artist COLLATE NOCASE, title "
                           "COLLATE NOCASE LIMIT 50");
    page.bind(1, pattern);
    while (page.executeStep()) benchmark::DoNotOptimize(page.getColumn(0).getInt64());
    SQLite::Statement count(db,
                            "SELECT COUNT(*) FROM songs WHERE (artist LIKE ?1 OR title LIKE ?1 "
                            "OR filename LIKE ?1) AND (version_group_id = 0 OR "
                            "is_default_version = 1)");
    count.bind(1, pattern);
    count.executeStep();
    total = count.getColumn(0).getInt64();
  }
  state.counters["matches"] = static_cast<double>(total);
}
BENCHMARK(BM_LikeScanPage)->DenseRange(0, std::size(kQueries) - 1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
