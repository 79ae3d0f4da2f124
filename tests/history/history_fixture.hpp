/*
 * The tests share nothing but a database file: each database helper opens its own connection to it
 * and closes it on return, so the code under test can open the same path by itself. The
 * constructor sets the zone, makes a folder of its own for the test, then creates the catalog
 * tables and the history table in that order; the destructor deletes the folder. Helpers throw
 * when a step fails, which GoogleTest reports as a failed test.
 */
#pragma once
// A history bench: a fresh catalog file in a temporary folder with the performance history
// ready, the local time zone fixed (the process's TZ is set to a zone with daylight saving),
// and helpers to seed performances and songs, write files and read values back.
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "catalog/connection.hpp"
#include "catalog/host_tables.hpp"
#include "catalog/init.hpp"

namespace orv::history::testing {

namespace fs = std::filesystem;

inline constexpr const char* kTestZone = "America/Chicago";

// Changes the whole process, replacing any TZ already set; tzset makes the C library take up the
// new value.
inline void fix_time_zone() {
  ::setenv("TZ", kTestZone, 1);
  ::tzset();
}

// Tests fill this by position, so the order of the fields matters. sung_at is stored as given,
// which lets a test seed an unreadable date.
struct Performance {
  std::string singer;
  std::string artist;
  std::string title;
  std::string sung_at;
  std::string source = "orvella";
  // Unset is stored as NULL, which is not the same as an empty string.
  std::optional<std::string> gig_id;
  std::optional<std::string> gig_label;
};

class HistoryTest : public ::testing::Test {
 protected:
  HistoryTest() {
    fix_time_zone();
    // mkdtemp writes the final name over the X's, so it needs a buffer it may change.
    std::string tmpl = (fs::temp_directory_path() / "orv-history-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    db_path_ = dir_ / "karaoke_catalog.db";
    auto db = connection();
    if (auto r = catalog::init_catalog_db(db); !r) throw std::runtime_error(r.error().message);
    if (auto r = catalog::ensure_performance_history(db); !r) throw std::runtime_error(r.error());
  }
  ~HistoryTest() override {
    // With an error code, remove_all reports failure without throwing; an exception leaving a
    // destructor would end the program.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  const fs::path& dir() const { return dir_; }
  const fs::path& db_path() const { return db_path_; }

  catalog::Connection connection() const {
    auto c = catalog::open_connection(db_path_);
    if (!c) throw std::runtime_error(c.error().message);
    return std::move(*c);
  }

  void seed(const std::vector<Performance>& rows) const {
    auto db = connection();
    SQLite::Statement st(db,
                         "INSERT INTO performance_history "
                         "(singer_name, artist, title, sung_at, source, gig_id, gig_label) "
                         "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    for (const auto& r : rows) {
      // A statement that has run must be reset before it takes new values.
      st.reset();
      st.bind(1, r.singer);
      st.bind(2, r.artist);
      st.bind(3, r.title);
      st.bind(4, r.sung_at);
      st.bind(5, r.source);
      // reset keeps the old bindings, so NULL is bound explicitly; otherwise a row without a gig
      // would inherit the one before it.
      if (r.gig_id)
        st.bind(6, *r.gig_id);
      else
        st.bind(6);
      if (r.gig_label)
        st.bind(7, *r.gig_label);
      else
        st.bind(7);
      st.exec();
    }
  }

  // The path fills both filename and filepath, as ?3 is used twice.
  void add_song(const std::string& artist, const std::string& title, const std::string& path,
                bool is_default = false) const {
    auto db = connection();
    SQLite::Statement st(db,
                         "INSERT INTO songs (artist, title, filename, filepath, is_default_version)"
                         " VALUES (?1, ?2, ?3, ?3, ?4)");
    st.bind(1, artist);
    st.bind(2, title);
    st.bind(3, path);
    st.bind(4, is_default ? 1 : 0);
    st.exec();
  }

  void exec(const std::string& sql) const { connection().exec(sql); }

  // Reads the first column of the first row and throws if there is none.
  std::int64_t q_int(const std::string& sql) const {
    auto db = connection();
    SQLite::Statement st(db, sql);
    if (!st.executeStep()) throw std::runtime_error("no row: " + sql);
    return st.getColumn(0).getInt64();
  }

  std::string q_text(const std::string& sql) const {
    auto db = connection();
    SQLite::Statement st(db, sql);
    if (!st.executeStep()) throw std::runtime_error("no row: " + sql);
    return st.getColumn(0).getString();
  }

  // One string per row, columns joined by "|": 1, NULL and an empty text give "1|NULL|".
  std::vector<std::string> q_rows(const std::string& sql) const {
    auto db = connection();
    SQLite::Statement st(db, sql);
    std::vector<std::string> out;
    while (st.executeStep()) {
      std::string row;
      for (int i = 0; i < st.getColumnCount(); ++i) {
        if (i > 0) row += "|";
        row += st.getColumn(i).isNull() ? "NULL" : st.getColumn(i).getString();
      }
      out.push_back(row);
    }
    return out;
  }

  // The name may include subfolders, which are created. The temporary stream closes at the end of
  // its statement, so the bytes are written before the path is returned.
  fs::path write(const std::string& name, const std::string& bytes) const {
    const fs::path p = dir_ / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }

 private:
  fs::path dir_;
  fs::path db_path_;
};

// A file that cannot be opened reads as an empty string, just like an empty file.
inline std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace orv::history::testing
