// A staged restore meets the start-up: it is applied before the session is read and the
// catalog opened, and the show that ran in between is not what comes back.
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include "app/startup_harness.hpp"
#include "backup/create_backup.hpp"
#include "backup/restore.hpp"
#include "catalog/connection.hpp"

namespace orv::app::testing {
namespace {

std::int64_t songs_in(const fs::path& db_path) {
  auto db = catalog::open_connection(db_path);
  SQLite::Statement st(*db, "SELECT COUNT(*) FROM songs");
  st.executeStep();
  return st.getColumn(0).getInt64();
}

void add_song(const fs::path& db_path, const std::string& title) {
  auto db = catalog::open_connection(db_path);
  db->exec("INSERT INTO songs (artist, title, filename, filepath) VALUES ('A', '" + title +
           "', 'f', '/songs/" + title + "')");
}

TEST(BackupStartup, AStagedRestoreIsInPlaceBeforeTheShowAndCatalogAreRead) {
  TempHome home;
  const fs::path db_path = home.data() / "karaoke_catalog.db";
  const fs::path backups = home.root() / "backups";
  fs::create_directories(backups);
  {
    StartedApp first(home);
    first.start();
    first.app().states().show->lock()->kj_name = "Backed-up KJ";
    add_song(db_path, "Kept");
    first.app().close_show();
  }
  auto backup = backup::create_backup(db_path, backups, {});
  ASSERT_TRUE(backup) << backup.error();
  auto created = json::read<backup::BackupManifest>(read_text(*backup / "manifest.json"));
  ASSERT_TRUE(created);
  {
    StartedApp second(home);
    second.start();
    EXPECT_EQ(second.app().states().show->lock()->kj_name, "Backed-up KJ");
    second.app().states().show->lock()->kj_name = "Later KJ";
    add_song(db_path, "Later");
    auto staged = backup::restore_backup(db_path, *backup, created->created_at, {});
    ASSERT_TRUE(staged) << staged.error();
    // The running show may not overwrite the file the restore is about to replace.
    second.app().states().session_file->suspend_writes();
    second.app().close_show();
    EXPECT_EQ(songs_in(db_path), 2);
  }
  StartedApp third(home);
  third.start();
  EXPECT_EQ(third.app().states().show->lock()->kj_name, "Backed-up KJ");
  EXPECT_EQ(songs_in(db_path), 1);
  EXPECT_FALSE(fs::exists(backup::pending_restore_dir(db_path)));
  EXPECT_EQ(mode_of(db_path) & 077, 0u);
}

}  // namespace
}  // namespace orv::app::testing
