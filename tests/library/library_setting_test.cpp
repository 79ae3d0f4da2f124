#include "library/library_setting.hpp"

#include <gtest/gtest.h>

#include "library_fixture.hpp"

namespace orv::library {
namespace {

namespace fs = std::filesystem;

class LibrarySetting : public testing::LibraryTest {};

TEST_F(LibrarySetting, RecordedFolderOutranksTheSavedOne) {
  Guarded<LibraryWatcherState> watcher;
  Guarded<catalog::DbState> db_state(catalog::DbState{db_path, std::nullopt});
  EXPECT_FALSE(current_library_root(watcher, db_state));
  EXPECT_EQ(read_library_path_setting(*db).value(), std::nullopt);

  ASSERT_TRUE(save_library_path_setting(*db, "/media/K\xFFraoke"));
  ASSERT_TRUE(save_library_path_setting(*db, "/media/Karaoke"));  // replaces the value
  // The lookup above made "none" known; a writer of the setting says it changed.
  EXPECT_FALSE(current_library_root(watcher, db_state));
  watcher.lock()->saved_folder_unknown();
  EXPECT_EQ(current_library_root(watcher, db_state), fs::path("/media/Karaoke"));
  // Known now: the catalog is not read again, also when it cannot be.
  db_state.lock()->db_path = dir.path() / "missing" / "catalog.db";
  EXPECT_EQ(current_library_root(watcher, db_state), fs::path("/media/Karaoke"));
  watcher.lock()->saved_folder_is("/media/New");
  EXPECT_EQ(current_library_root(watcher, db_state), fs::path("/media/New"));
  // Not known and unreadable: none, and read again next time.
  watcher.lock()->saved_folder_unknown();
  EXPECT_FALSE(current_library_root(watcher, db_state));
  db_state.lock()->db_path = db_path;
  EXPECT_EQ(current_library_root(watcher, db_state), fs::path("/media/Karaoke"));

  // Recorded without a running watcher, as after a failed start or a scan.
  watcher.lock()->library_path = "/srv/Other";
  EXPECT_EQ(current_library_root(watcher, db_state), fs::path("/srv/Other"));
}

TEST_F(LibrarySetting, AnUnreadableCatalogMeansNoFolder) {
  EXPECT_FALSE(load_library_path(dir.path() / "missing" / "catalog.db"));
  testing::put_file(dir.path() / "garbage.db", std::string(4096, 'x'));
  EXPECT_FALSE(load_library_path(dir.path() / "garbage.db"));
}

}  // namespace
}  // namespace orv::library
