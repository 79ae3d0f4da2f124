#pragma once
// A real catalog file in a fresh temporary folder, initialised, with small helpers to add songs
// and to read back single values.
#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "catalog/connection.hpp"
#include "catalog/init.hpp"
#include "catalog/song_writes.hpp"
#include "catalog/versions.hpp"

namespace orv::catalog::testing {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "orv-catalog-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline Connection open_or_die(const std::filesystem::path& p) {
  auto c = open_connection(p);
  if (!c) throw std::runtime_error(display(c.error()));
  return std::move(*c);
}

inline std::int64_t q_int(Connection& db, const std::string& sql) {
  SQLite::Statement st(db, sql);
  if (!st.executeStep()) throw std::runtime_error("no row: " + sql);
  return st.getColumn(0).getInt64();
}

inline std::string q_text(Connection& db, const std::string& sql) {
  SQLite::Statement st(db, sql);
  if (!st.executeStep()) throw std::runtime_error("no row: " + sql);
  return st.getColumn(0).getString();
}

inline ScannedSong scanned(std::string artist, std::string title, std::string filepath,
                           std::string code = "", std::string disk = "", std::string track = "",
                           std::optional<std::string> cdg = std::nullopt, std::int64_t size = 100) {
  ScannedSong s;
  s.artist = std::move(artist);
  s.title = std::move(title);
  s.manufacturer_code = std::move(code);
  s.disk_number = std::move(disk);
  s.track_number = std::move(track);
  s.filepath = std::move(filepath);
  const auto slash = s.filepath.find_last_of('/');
  s.filename = slash == std::string::npos ? s.filepath : s.filepath.substr(slash + 1);
  s.format = "mp3g";
  s.cdg_path = std::move(cdg);
  s.file_size = size;
  return s;
}

// The message of whatever `f` throws, or "" when it does not throw.
template <typename F>
std::string sql_error_of(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

class CatalogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_path = dir.path() / "karaoke_catalog.db";
    db.emplace(open_or_die(db_path));
    auto r = init_catalog_db(*db);
    ASSERT_TRUE(r) << display(r.error());
  }

  // Upserts a song and answers its id.
  std::int64_t add(const ScannedSong& s) {
    auto r = upsert_song(*db, s);
    if (!r) throw std::runtime_error(display(r.error()));
    SQLite::Statement st(*db, "SELECT id FROM songs WHERE filepath = ?");
    st.bind(1, s.filepath);
    if (!st.executeStep()) throw std::runtime_error("song not stored: " + s.filepath);
    return st.getColumn(0).getInt64();
  }

  // The search tests' catalog: every artist with every title, three times over, brands
  // alternating; twelve songs with a blank artist (no group key, so they stay apart and tie);
  // regrouped, then every fifth song shown on its own, as after a hand edit, so it ties with
  // its group's default.
  void add_crossed_catalog(std::span<const char* const> artists,
                           std::span<const char* const> titles) {
    int n = 0;
    for (int round = 0; round < 3; ++round) {
      for (const char* artist : artists) {
        for (const char* title : titles) {
          add(scanned(artist, title, fmt::format("Love/{} {} {}.mp3", n, artist, title),
                      n % 3 == 0 ? "SC" : "ZM"));
          ++n;
        }
      }
    }
    for (int i = 0; i < 12; ++i) {
      add(scanned("", i % 2 ? "Love Rain" : "LOVE RAIN", fmt::format("Loose/{}.mp3", i)));
    }
    ASSERT_TRUE(regroup_all_versions(*db));
    db->exec("UPDATE songs SET version_group_id = 0 WHERE id % 5 = 0");
  }

  TempDir dir;
  std::filesystem::path db_path;
  std::optional<Connection> db;
};

}  // namespace orv::catalog::testing
