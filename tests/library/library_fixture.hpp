/*
 * Gives each test a temporary directory of its own holding a library folder and an initialised
 * catalog, with helpers that create files and read rows back through SQL. The helpers throw when a
 * step fails, so a broken setup ends the test instead of giving misleading results. The fixture
 * opens the catalog in `SetUp` and keeps that connection for the whole test, while the code under
 * test may open the same file by `db_path`.
 */
#pragma once
// Library folders made on the fly in a temporary directory, a real catalog file beside them, and
// small helpers to create files and read the catalog back.
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "catalog/connection.hpp"
#include "catalog/init.hpp"
#include "catalog/song_writes.hpp"
#include "zip/zip_writer.hpp"

namespace orv::library::testing {

namespace fs = std::filesystem;

// Owns the directory and deletes it with everything in it. A copy would delete the same directory
// while the other object still used it, so copying is disabled.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "orv-library-XXXXXX").string();
    // `mkdtemp` replaces the X's inside the string itself, so the real path can be taken from
    // `tmpl` only after the call.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    // With an error code the removal reports failure without throwing, which a destructor must not
    // do.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Creates the file (and its folders) with `bytes` of content.
inline fs::path put_file(const fs::path& path, const std::string& bytes = "") {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path.string());
  return path;
}

// A file of `size` zero bytes (sparse).
inline fs::path put_sized(const fs::path& path, std::uint64_t size) {
  // Empties an existing file first, so that the resize leaves nothing but zeros.
  put_file(path);
  fs::resize_file(path, size);
  return path;
}

// The whole content of a file.
inline std::string q_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline fs::path put_zip(const fs::path& path, const std::vector<zip::ZipInput>& members) {
  fs::create_directories(path.parent_path());
  auto r = zip::write_zip_file(path, members, SysTime{});
  if (!r) throw std::runtime_error(r.error());
  return path;
}

inline catalog::Connection open_catalog_or_die(const fs::path& p) {
  auto c = catalog::open_connection(p);
  if (!c) throw std::runtime_error(c.error().message);
  if (auto r = catalog::init_catalog_db(*c); !r) throw std::runtime_error(r.error().message);
  return std::move(*c);
}

// Returns the first column of the first row. A query without rows throws, so a missing row cannot
// pass for a zero.
inline std::int64_t q_int(catalog::Connection& db, const std::string& sql) {
  SQLite::Statement st(db, sql);
  if (!st.executeStep()) throw std::runtime_error("no row: " + sql);
  return st.getColumn(0).getInt64();
}

inline std::string q_text(catalog::Connection& db, const std::string& sql) {
  SQLite::Statement st(db, sql);
  if (!st.executeStep()) throw std::runtime_error("no row: " + sql);
  return st.getColumn(0).getString();
}

inline std::vector<std::string> q_texts(catalog::Connection& db, const std::string& sql) {
  SQLite::Statement st(db, sql);
  std::vector<std::string> out;
  while (st.executeStep()) out.push_back(st.getColumn(0).getString());
  return out;
}

inline std::vector<std::string> paths_of(catalog::Connection& db) {
  return q_texts(db, "SELECT filepath FROM songs ORDER BY filepath");
}

// A library folder and a catalog file in one temporary directory.
class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    library = dir.path() / "Karaoke";
    fs::create_directories(library);
    db_path = dir.path() / "karaoke_catalog.db";
    db.emplace(open_catalog_or_die(db_path));
  }

  fs::path song(const std::string& rel, const std::string& bytes = "x") {
    return put_file(library / rel, bytes);
  }

  // Adds a catalog row without creating a file. The default size of 1 matches the one-byte file
  // `song` writes by default, so a scan sees such a pair as unchanged.
  void add_row(const std::string& filepath, const std::string& artist = "A",
               const std::string& title = "T", std::int64_t size = 1) {
    catalog::ScannedSong s;
    s.artist = artist;
    s.title = title;
    s.filepath = filepath;
    s.filename = fs::path(filepath).filename().string();
    s.format = "mp3g";
    s.file_size = size;
    auto r = catalog::upsert_song(*db, s);
    if (!r) throw std::runtime_error(r.error().message);
  }

  std::vector<std::string> paths() { return paths_of(*db); }

  // Declared first and therefore destroyed last: the connection closes before its folder is
  // deleted.
  TempDir dir;
  fs::path library;
  fs::path db_path;
  // Empty until `SetUp`, because the catalog can be opened only once its path is known.
  std::optional<catalog::Connection> db;
};

}  // namespace orv::library::testing
