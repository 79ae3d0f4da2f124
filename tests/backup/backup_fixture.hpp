/*
 * Gives each test a fresh temporary root with an initialised catalog and a backups folder in it,
 * and removes the whole root afterwards. A test fills the catalog, writes a session file if it
 * wants one, hands the paths and the clock to the code it tests, and reads the results back with
 * the file helpers. Connections are opened per call and not kept, so the fixture itself holds no
 * database open while a backup runs. Failures in the set-up throw, since a constructor cannot use
 * the ASSERT macros.
 */
#pragma once
// A data folder of its own per test: a catalog file with songs, a session file beside it, a
// folder for backups, a manual clock, and helpers to read and write files.
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "backup/backup_format.hpp"
#include "catalog/connection.hpp"
#include "catalog/init.hpp"
#include "core/time.hpp"

namespace orv::backup::testing {

namespace fs = std::filesystem;

inline constexpr std::int64_t kStart = 1'765'000'000;  // whole seconds of the manual clock

inline std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_text(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// The names in a folder, sorted; none when there is no such folder.
inline std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error code passed in, a missing folder gives an end iterator instead of an exception,
  // so the loop runs zero times.
  for (const auto& e : fs::directory_iterator(dir, ec))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class BackupTest : public ::testing::Test {
 protected:
  // The clock stands 750 ms past the whole second: a time cut to seconds gives kStart, while one
  // rounded to the nearest would give kStart + 1.
  BackupTest() : clock_(SysTime(std::chrono::seconds(kStart)) + std::chrono::milliseconds(750)) {
    std::string tmpl = (fs::temp_directory_path() / "orv-backup-XXXXXX").string();
    // mkdtemp writes the chosen name over the six X's in place, so it needs the string's own
    // mutable buffer.
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = tmpl;
    fs::create_directories(data_dir());
    fs::create_directories(dest());
    auto db = connection();
    if (auto r = catalog::init_catalog_db(db); !r) throw std::runtime_error(r.error().message);
  }
  ~BackupTest() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  fs::path data_dir() const { return root_ / "data"; }
  fs::path db_path() const { return data_dir() / "karaoke_catalog.db"; }
  fs::path session_path() const { return data_dir() / "session_state.json"; }
  fs::path dest() const { return root_ / "backups"; }
  const fs::path& root() const { return root_; }

  catalog::Connection connection() const { return catalog::Connection(open_db(db_path())); }
  static catalog::Connection open_db(const fs::path& p) {
    auto c = catalog::open_connection(p);
    if (!c) throw std::runtime_error(c.error().message);
    return std::move(*c);
  }

  void add_songs(int n, std::string_view prefix = "Song") {
    auto db = connection();
    SQLite::Statement st(
        db, "INSERT INTO songs (artist, title, filename, filepath) VALUES (?1, ?2, ?3, ?4)");
    for (int i = 0; i < n; ++i) {
      const std::string title = std::string(prefix) + " " + std::to_string(i);
      st.bind(1, "Artist");
      st.bind(2, title);
      st.bind(3, title + ".zip");
      st.bind(4, "/songs/" + title + ".zip");
      st.exec();
      // SQLite refuses new bindings on a statement that has been stepped until it is reset.
      st.reset();
    }
  }

  static std::int64_t song_count(const fs::path& db_file) {
    auto db = open_db(db_file);
    SQLite::Statement st(db, "SELECT COUNT(*) FROM songs");
    st.executeStep();
    return st.getColumn(0).getInt64();
  }

  ManualClock clock_;

 private:
  fs::path root_;
};

}  // namespace orv::backup::testing
