// A rescan skips the version regrouping of a catalog its last pass found settled. Two catalogs
// of one library go through the same scripted series of changes: one scans as it always does,
// the other forgets the settled record before every scan, so that each of its scans regroups in
// full. Both must hold the same rows after every scan.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "catalog/host_tables.hpp"
#include "catalog/library_edits.hpp"
#include "catalog/versions.hpp"
#include "library/library_scan.hpp"
#include "library_fixture.hpp"

namespace orv::library {
namespace {

namespace fs = std::filesystem;
using testing::q_int;

// Both tables in full but for the time a row was added, and the id counters.
std::vector<std::string> rescan_rows_of(catalog::Connection& db) {
  std::vector<std::string> out;
  for (const char* q :
       {"SELECT id, artist, title, manufacturer_code, disk_number, track_number, filename, "
        "filepath, format, cdg_path, file_size, version_group_id, is_default_version, "
        "is_manual_default, is_manual_meta, play_count, search_norm, group_key FROM songs "
        "ORDER BY id",
        "SELECT * FROM song_versions ORDER BY id", "SELECT * FROM manufacturer_pref ORDER BY id",
        "SELECT * FROM sqlite_sequence ORDER BY name"}) {
    SQLite::Statement st(db, q);
    while (st.executeStep()) {
      std::string line;
      for (int i = 0; i < st.getColumnCount(); ++i) {
        line += st.getColumn(i).isNull() ? "<null>" : st.getColumn(i).getString();
        line += '|';
      }
      out.push_back(std::move(line));
    }
  }
  return out;
}

class SettledRescan : public testing::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    full_path = dir.path() / "full.db";
    full.emplace(testing::open_catalog_or_die(full_path));
    ASSERT_TRUE(catalog::ensure_app_settings_table(*full));
  }

  // Scans both catalogs; the second regroups in full.
  void scan_both() {
    RecordingEventSink events;
    auto a = scan_and_import_library(events, db_path, library);
    ASSERT_TRUE(a) << a.error();
    full->exec("DELETE FROM app_settings WHERE key = 'version_groups_settled'");
    auto b = scan_and_import_library(events, full_path, library);
    ASSERT_TRUE(b) << b.error();
    EXPECT_EQ(a->songs_imported, b->songs_imported);
    EXPECT_EQ(rescan_rows_of(*db), rescan_rows_of(*full));
  }
  // A change made by another command to both catalogs between scans.
  void on_both(const std::function<void(catalog::Connection&)>& change) {
    change(*db);
    change(*full);
  }
  // A change, then three scans: the change is taken up, found settled, and then skipped.
  void after(const char* what, const std::function<void()>& change) {
    SCOPED_TRACE(what);
    change();
    for (int i = 0; i < 3; ++i) scan_both();
    EXPECT_EQ(q_int(*db, "SELECT COUNT(*) FROM app_settings WHERE key = 'version_groups_settled'"),
              1);
  }
  std::int64_t id_of(catalog::Connection& c, const std::string& filepath) {
    return q_int(c, "SELECT id FROM songs WHERE filepath = '" + filepath + "'");
  }

  fs::path full_path;
  std::optional<catalog::Connection> full;
};

TEST_F(SettledRescan, EveryScanOfAScriptedSeriesEndsAsAFullRegroupEnds) {
  after("a first library", [&] {
    song("SC/SC1001-01 - Marla Venn - Glass.mp3");
    song("ZM/ZM2001-04 - Marla Venn - Glass.mp3");
    song("CB/CB3001-02 - Marla Venn - Glass.mp3");
    song("SC/SC1001-02 - Orrin Pell - Rain.mp3");
    song("Ida Quill - Tide.mp4");
  });
  after("a new version", [&] { song("ZM/ZM2001-05 - Orrin Pell - Rain.mp3"); });
  after("a removed file", [&] { fs::remove(library / "ZM/ZM2001-04 - Marla Venn - Glass.mp3"); });
  after("a renamed file", [&] {
    fs::rename(library / "SC/SC1001-01 - Marla Venn - Glass.mp3",
               library / "SC/SC1001-01 - Marla Venn - Glass (Live).mp3");
  });
  after("a moved brand order", [&] {
    on_both([](catalog::Connection& c) {
      ASSERT_TRUE(catalog::set_manufacturer_prefs(c, {{"CB", 0}, {"ZM", 1}, {"SC", 2}}));
    });
  });
  after("a default chosen by hand", [&] {
    on_both([&](catalog::Connection& c) {
      ASSERT_TRUE(
          catalog::set_version_default(c, id_of(c, "ZM/ZM2001-05 - Orrin Pell - Rain.mp3")));
    });
  });
  after("a song edited by another command", [&] {
    on_both([&](catalog::Connection& c) {
      ASSERT_TRUE(catalog::update_song_metadata(c, id_of(c, "Ida Quill - Tide.mp4"), "Orrin Pell",
                                                "Rain", "SF"));
    });
  });
  after("a version row lost behind the commands' back", [&] {
    on_both([](catalog::Connection& c) {
      EXPECT_EQ(c.exec("DELETE FROM song_versions WHERE filepath LIKE 'ZM/%Rain%'"), 1);
    });
  });
  after("a pin set behind the commands' back", [&] {
    on_both([](catalog::Connection& c) {
      EXPECT_EQ(c.exec("UPDATE songs SET is_manual_default = 1 WHERE filepath LIKE 'SC/%Rain%'"),
                1);
    });
  });
  after("a resized file", [&] { song("SC/SC1001-02 - Orrin Pell - Rain.mp3", "longer now"); });
}

}  // namespace
}  // namespace orv::library
