// The backup commands through the dispatcher: their answers and refusals, the restore's hold
// on the shared connection, the library watcher and the session file, and the pre-show check
// over the live states.
#include <gtest/gtest.h>

#include <fstream>

#include "app/command_fixture.hpp"
#include "app/commands/backup.hpp"
#include "backup/restore.hpp"
#include "backup/validation.hpp"
#include "catalog/init.hpp"
#include "library/folder_watcher.hpp"

namespace orv::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

constexpr std::int64_t kSecs = 1'800'000'000;  // the fixture's clock

class StubWatcher final : public library::FolderWatcher {
 public:
  explicit StubWatcher(bool& alive) : alive_(alive) { alive_ = true; }
  ~StubWatcher() override { alive_ = false; }
  const fs::path& root() const override { return root_; }

 private:
  bool& alive_;
  fs::path root_ = "/library";
};

class BackupCommands : public CommandFixture {
 protected:
  BackupCommands() {
    app::register_backup_commands(registry(), clock_);
    app::register_preshow_commands(registry());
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

TEST_F(BackupCommands, RestoreReleasesTheDatabaseStopsTheWatcherAndHoldsTheSessionFile) {
  auto session = std::make_shared<app::SessionFileState>(data_dir() / "session_state.json");
  states().manage(session);
  ok("backup_data", R"({"destDir":)" + q(dest()) + R"(,"frontendPreferences":{"app-theme":"a"}})");
  const fs::path folder = dest() / ("orvella-backup-" + std::to_string(kSecs));
  bool watching = false;
  {
    auto state = db().lock();
    state->connection.emplace(*catalog::open_connection(db_path()));
  }
  {
    auto w = watcher().lock();
    w->watcher = std::make_unique<StubWatcher>(watching);
    w->library_path = "/library";
  }

  const std::string mismatch =
      R"({"backupDir":)" + q(folder) + R"(,"expectedCreatedAt":1,"currentFrontendPreferences":{}})";
  EXPECT_EQ(error("restore_backup_cmd", mismatch),
            "This backup doesn't match the one you confirmed \u2014 re-open the restore dialog "
            "and confirm again");
  EXPECT_FALSE(session->writes_suspended());  // nothing staged: the show keeps saving
  EXPECT_FALSE(watching);
  EXPECT_FALSE(db().lock()->connection.has_value());
  EXPECT_EQ(watcher().lock()->library_path, fs::path("/library"));

  const ordered_json r =
      ok("restore_backup_cmd", R"({"backupDir":)" + q(folder) + R"(,"expectedCreatedAt":)" +
                                   std::to_string(kSecs) + R"(,"currentFrontendPreferences":{}})");
  EXPECT_EQ(r.dump(), ordered_json::parse(R"({"snapshot_dir":)" +
                                          q(data_dir() / "pre-restore" /
                                            ("orvella-backup-" + std::to_string(kSecs))) +
                                          R"(,"restored_files":["karaoke_catalog.db"],)"
                                          R"("frontend_preferences":{"app-theme":"a"}})")
                          .dump());
  EXPECT_TRUE(backup::restore_pending(db_path()));
  EXPECT_TRUE(session->writes_suspended());
  // A failed second attempt keeps the hold: a restore still waits for the next start.
  EXPECT_TRUE(error("restore_backup_cmd", mismatch).starts_with("This backup doesn't match"));
  EXPECT_TRUE(session->writes_suspended());
}

TEST_F(BackupCommands, PreShowCheckReadsTheLiveShow) {
  {
    auto s = show().lock();
    s->kj_name = " Marla ";
    s->duplicate_policy = rotation::DuplicatePolicy::cooldown(90);
    s->blocked_songs["k"] = "A - B";
  }
  connect_links(false, true);
  const ordered_json rows =
      ok("run_preshow_check", R"({"frontend":{"acceptingRequests":true,)"
                              R"("lyricsWindowOpen":true,"rotationWindowOpen":false,)"
                              R"("selectedGig":"Friday","other":1}})");
  std::map<std::string, std::string> details;
  std::vector<std::string> ids;
  for (const auto& r : rows) {
    ids.push_back(r["id"]);
    details[r["id"]] = r["detail"];
  }
  EXPECT_EQ(ids,
            (std::vector<std::string>{"library", "library-files", "audio", "connectivity", "gig",
                                      "dj-profile", "requests", "duplicate-policy", "tips",
                                      "blocklist", "lyrics-screen", "rotation-screen", "update"}));
  EXPECT_EQ(details["dj-profile"], "Tonight's KJ: Marla.");
  EXPECT_EQ(details["duplicate-policy"], "Duplicate songs: cooldown, 90 min.");
  EXPECT_EQ(details["blocklist"], "1 songs blocked for this gig.");
  EXPECT_EQ(details["gig"], "Hosting: Friday.");
  EXPECT_EQ(details["connectivity"], "Cloud relay connected.");

  EXPECT_EQ(error("run_preshow_check",
                  R"({"frontend":{"acceptingRequests":true,"lyricsWindowOpen":true}})"),
            "invalid args `frontend` for command `run_preshow_check`: missing field "
            "`rotationWindowOpen`");
}

}  // namespace
}  // namespace orv::testing
