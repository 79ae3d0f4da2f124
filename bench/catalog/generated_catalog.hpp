#pragma once
// The generated catalog the benchmarks share: 100,000 songs with artists, titles, brands and
// versions much like a real karaoke library (about one song in eight another brand's version of
// the one before), imported the way a scan imports, in a temporary folder.
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "catalog/connection.hpp"
#include "catalog/init.hpp"
#include "catalog/scan_support.hpp"
#include "catalog/song_writes.hpp"
#include "catalog/text_keys.hpp"
#include "catalog/versions.hpp"

namespace orv::bench {

namespace fs = std::filesystem;
using namespace orv::catalog;

inline constexpr int kSongs = 100'000;

inline std::vector<ScannedSong> generate_library(int count) {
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

inline Connection open(const fs::path& p) {
  auto c = open_connection(p);
  if (!c) std::abort();
  return std::move(*c);
}

// Imports like the scanner does: one transaction, triggers off, one index rebuild.
inline void bulk_import(Connection& db, const std::vector<ScannedSong>& songs) {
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

inline const std::vector<ScannedSong>& library() {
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

inline SharedCatalog& shared() {
  static SharedCatalog catalog;
  return catalog;
}

}  // namespace orv::bench
