// Catalog speed on a generated library of 100,000 songs: initialisation, bulk import, and one
// search page for typical queries next to the same query as a plain LIKE scan.
#include <SQLiteCpp/Statement.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "catalog/connection.hpp"
#include "catalog/init.hpp"
#include "catalog/scan_support.hpp"
#include "catalog/song_queries.hpp"
#include "catalog/song_writes.hpp"
#include "catalog/text_keys.hpp"
#include "catalog/versions.hpp"
#include "generated_catalog.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orv::catalog;
using namespace orv::bench;

constexpr int kSongs = 100'000;

std::vector<ScannedSong> generate_library(int count) {
  static const char* const kFirst[] = {"Marla", "Orrin", "Zoë",  "Beyoncé", "The",    "Crème",
                                       "Blue",  "Red",   "Lost", "Golden",  "Straße", "Neon"};
  static const char* const kSecond[] = {"Venn",   "Pell",  "Park",    "Knowles", "Wheels",
                                        "Brûlée", "Sky",   "River",   "Boys",    "Hour",
                                        "AB/CD",  "Kings", "Sisters", "Society", "Machine"};
  static const char* const kWords[] = {"Love",  "Don't", "Stop", "Night", "Heart",   "Fire",
                                       "Rain",  "Dance", "Baby", "Go",    "Forever", "Home",
                                       "Glass", "Road",  "Café", "Girl",  "Sweet",   "Dream"};
  static const char* const kBrands[] = {"SC", "ZM", "CB", "SF", "PHM", "KV"};
  std::mt19937 rng(42);
  auto pick = [&rng](const auto& arr) {
    return arr[std::uniform_int_distribution<std::size_t>(0, std::size(arr) - 1)(rng)];
  };
  std::vector<ScannedSong> songs;
  songs.reserve(count);
  for (int i = 0; i < count; ++i) {
    ScannedSong s;
    // About one song in eight is another brand's version of the song before it.
    if (i > 0 && i % 8 == 0) {
      s = songs.back();
      s.manufacturer_code = pick(kBrands);
    } else {
      s.artist = std::string(pick(kFirst)) + " " + pick(kSecond) + " " + std::to_string(i % 4000);
      s.title = std::string(pick(kWords)) + " " + pick(kWords) + " " + pick(kWords);
      s.manufacturer_code = pick(kBrands);
    }
    s.disk_number = std::to_string(1000 + i % 9000);
    s.track_number = std::to_string(1 + i % 20);
    s.filename = s.manufacturer_code + s.disk_number + "-" + s.track_number + " - " + s.artist +
                 " - " + s.title + " " + std::to_string(i) + ".zip";
    s.filepath = "Karaoke/" + std::to_string(i % 300) + "/" + s.filename;
    s.format = "mp3g";
    s.file_size = 3'000'000 + i;
    songs.push_back(std::move(s));
  }
  return songs;
}

class TempFolder {
 public:
  TempFolder() {
    std::string tmpl = (fs::temp_directory_path() / "orv-catalog-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    path_ = tmpl;
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

Connection open(const fs::path& p) {
  auto c = open_connection(p);
  if (!c) std::abort();
  return std::move(*c);
}

// Imports like the scanner does: one transaction, triggers off, one index rebuild.
void bulk_import(Connection& db, const std::vector<ScannedSong>& songs) {
  auto upsert = SongUpsert::prepare(db).value();
  auto ok = run_in_transaction(db, [&]() -> std::expected<void, CatalogError> {
    if (auto r = begin_bulk_import(db); !r) return r;
    for (const auto& s : songs) {
      if (auto r = upsert.run(s, search_norm_for(s.artist, s.title, s.filename),
                              make_group_key(s.artist, s.title));
          !r)
        return r;
    }
    if (auto r = end_bulk_import(db); !r) return r;
    return {};
  });
  if (!ok) std::abort();
}

const std::vector<ScannedSong>& library() {
  static const auto songs = generate_library(kSongs);
  return songs;
}

// The shared 100,000-song catalog, built once, grouped like after a scan.
struct SharedCatalog {
  TempFolder folder;
  fs::path path = folder.path() / "karaoke_catalog.db";
  SharedCatalog() {
    auto db = open(path);
    if (!init_catalog_db(db)) std::abort();
    bulk_import(db, library());
    if (!add_new_manufacturer_codes(db) || !regroup_all_versions(db)) std::abort();
  }
};

SharedCatalog& shared() {
  static SharedCatalog catalog;
  return catalog;
}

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

void BM_SearchPage(benchmark::State& state) {
  auto db = open(shared().path);
  const char* query = kQueries[state.range(0)];
  state.SetLabel(query);
  std::int64_t total = 0;
  for (auto _ : state) {
    auto page = search_songs(db, query, 1, 50);
    if (!page) state.SkipWithError("search failed");
    total = page->total_count;
    benchmark::DoNotOptimize(page);
  }
  state.counters["matches"] = static_cast<double>(total);
}
BENCHMARK(BM_SearchPage)->DenseRange(0, std::size(kQueries) - 1)->Unit(benchmark::kMicrosecond);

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
