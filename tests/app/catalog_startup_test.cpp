// A catalog that cannot be used at start-up: the operator is told which file and why, the file
// is left as it was, and a read-only catalog is still read.
#include "app/catalog_startup.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "app/startup_harness.hpp"
#include "catalog/host_tables.hpp"
#include "catalog/init.hpp"

namespace orv::app {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::read_text;
using testing::StartedApp;
using testing::TempHome;
using testing::write_text;

constexpr const char* kDb = "karaoke_catalog.db";

TEST(CatalogStartup, ACorruptCatalogIsNamedToTheOperatorAndLeftAsItIs) {
  TempHome home;
  fs::create_directories(home.data());
  const fs::path db = home.data() / kDb;
  const std::string garbage(4096, 'x');
  write_text(db, garbage);

  ::testing::internal::CaptureStderr();
  StartedApp app(home);
  app.start();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("setup: cannot read the catalog " + db.string() + ": "));

  const auto note = app.call("take_session_recovery_note");
  ASSERT_TRUE(note.value.is_string()) << note.value.dump();
  const std::string text = note.value;
  EXPECT_THAT(text, HasSubstr("The song catalog " + db.string() + " could not be read ("));
  EXPECT_THAT(text, HasSubstr("file is not a database"));
  EXPECT_THAT(text, HasSubstr("It was left as it is"));
  app.stop();
  EXPECT_EQ(read_text(db), garbage) << "nothing was repaired or replaced";
  EXPECT_FALSE(fs::exists(db.string() + "-wal"));
}

// Runs `check` in a child process that cannot write the catalog: as another user when this one
// is root (who writes any file), else after taking the write bits away. The child's exit code.
template <typename F>
int run_unable_to_write(const fs::path& db, F check) {
  if (::geteuid() != 0) fs::permissions(db, fs::perms::owner_read | fs::perms::group_read);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(90);
    ::_exit(check());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

TEST(CatalogStartup, AReadOnlyCatalogIsNamedToTheOperatorAndStillRead) {
  TempHome home;
  fs::create_directories(home.data());
  const fs::path db = home.data() / kDb;
  {
    auto conn = catalog::open_connection(db);
    ASSERT_TRUE(conn.has_value());
    ASSERT_TRUE(catalog::init_catalog_db(*conn).has_value());
    ASSERT_TRUE(catalog::ensure_app_settings_table(*conn).has_value());
    ASSERT_TRUE(catalog::write_app_setting(*conn, "library_path", "/songs").has_value());
  }
  ASSERT_FALSE(prepare_catalog(db).has_value()) << "a writable catalog needs no note";
  // Another user may read the file and not write it. SQLite reads a catalog in WAL mode only
  // where it can keep the reader's index beside it, so the folder takes new files.
  fs::permissions(db, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                          fs::perms::others_read);
  fs::permissions(home.data(), fs::perms::all);
  for (auto p = home.data().parent_path(); p != home.root().parent_path(); p = p.parent_path())
    fs::permissions(p, fs::perms::others_exec | fs::perms::others_read, fs::perm_options::add);
  const std::string before = read_text(db);

  const int code = run_unable_to_write(db, [&] {
    ::testing::internal::CaptureStderr();
    const auto note = prepare_catalog(db);
    ::testing::internal::GetCapturedStderr();
    if (!note) return 1;
    if (note->find("The song catalog " + db.string() + " is read-only (") != 0) return 2;
    if (note->find("Songs can be searched, but nothing is saved") == std::string::npos) return 3;
    auto conn = catalog::open_connection(db);
    if (!conn) return 4;
    if (!catalog::is_read_only(*conn)) return 5;
    auto value = catalog::read_app_setting(*conn, "library_path");
    if (!value || *value != std::optional<std::string>("/songs")) return 6;
    return 0;
  });
  EXPECT_EQ(code, 0) << "1-3: the note, 4-6: reading, 90: could not change user";
  EXPECT_EQ(read_text(db), before);
}

}  // namespace
}  // namespace orv::app
