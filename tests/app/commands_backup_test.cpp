// The backup commands through the dispatcher: their answers and refusals.
#include <gtest/gtest.h>

#include <fstream>

#include "app/command_fixture.hpp"
#include "app/commands/backup.hpp"
#include "backup/validation.hpp"
#include "catalog/init.hpp"

namespace orv::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

constexpr std::int64_t kSecs = 1'800'000'000;  // the fixture's clock

class BackupCommands : public CommandFixture {
 protected:
  BackupCommands() {
    app::register_backup_commands(registry(), clock_);
    auto db = catalog::open_connection(db_path());
    EXPECT_TRUE(db && catalog::init_catalog_db(*db));
    fs::create_directories(dest());
  }
  fs::path dest() const { return data_dir() / "backups"; }
  static std::string q(const fs::path& p) { return ordered_json(p.string()).dump(); }
};

TEST_F(BackupCommands, BackupDataAnswersTheFolderOrRefuses) {
  EXPECT_EQ(ok("backup_data", R"({"destDir":)" + q(dest()) +
                                  R"(,"frontendPreferences":{"app-theme":"neon","x":"y"}})"),
            "Backed up to " + (dest() / ("orvella-backup-" + std::to_string(kSecs))).string());
  EXPECT_EQ(error("backup_data",
                  R"({"destDir":)" + q(data_dir() / "nope") + R"(,"frontendPreferences":{}})"),
            "Not a folder: " + (data_dir() / "nope").string());
  EXPECT_EQ(error("backup_data",
                  R"({"destDir":)" + q(dest()) + R"(,"frontendPreferences":{"app-theme":1}})"),
            "invalid args `frontendPreferences` for command `backup_data`: invalid type: "
            "integer `1`, expected a string");
}

TEST_F(BackupCommands, AutomaticBackupAndInspection) {
  const std::string args = R"({"destDir":)" + q(dest()) +
                           R"(,"intervalHours":24,"retention":3,"frontendPreferences":{}})";
  const fs::path folder = dest() / ("orvella-backup-" + std::to_string(kSecs));
  EXPECT_EQ(ok("run_automatic_backup", args),
            ordered_json(
                {{"created", true}, {"message", "Automatic backup saved to " + folder.string()}}));
  EXPECT_EQ(ok("run_automatic_backup", args),
            ordered_json({{"created", false}, {"message", "Automatic backup is up to date."}}));

  const ordered_json inspection = ok("inspect_backup_cmd", R"({"backupDir":)" + q(folder) + "}");
  EXPECT_EQ(inspection.dump(), json::write(*backup::read_backup_manifest(folder)));
  EXPECT_EQ(inspection["song_count"], 0);
  EXPECT_EQ(inspection["has_session"], false);
  EXPECT_TRUE(error("inspect_backup_cmd", R"({"backupDir":)" + q(dest()) + "}")
                  .starts_with("No manifest found in " + dest().string()));
}

}  // namespace
}  // namespace orv::testing
