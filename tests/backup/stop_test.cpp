// The program's end during a backup or a restore: the work gives up where it is and nothing of
// it is left, neither an unfinished backup folder nor a staged restore.
#include <gtest/gtest.h>

#include <vector>

#include "backup/catalog_check.hpp"
#include "backup/create_backup.hpp"
#include "backup/restore.hpp"
#include "backup/retention.hpp"
#include "backup_fixture.hpp"

namespace orv::backup {
namespace {

using testing::kStart;
using testing::names_in;
namespace fs = std::filesystem;

// Sets the stop at its `at`-th file operation, as SIGTERM arriving in the middle would.
class StopAtOps final : public FileOps {
 public:
  StopAtOps(int at, StopFlag& stop) : at_(at), stop_(stop) {}
  std::error_code copy_file(const fs::path& a, const fs::path& b) override {
    step();
    return FileOps::copy_file(a, b);
  }
  std::error_code rename_no_replace(const fs::path& a, const fs::path& b) override {
    step();
    return FileOps::rename_no_replace(a, b);
  }
  std::error_code remove_all(const fs::path& p) override {
    step();
    return FileOps::remove_all(p);
  }
  std::error_code create_directory(const fs::path& p) override {
    step();
    return FileOps::create_directory(p);
  }
  std::error_code write_file(const fs::path& p, std::string_view bytes) override {
    step();
    return FileOps::write_file(p, bytes);
  }
  bool reached() const { return calls_ > at_; }

 private:
  void step() {
    if (calls_++ == at_) stop_ = true;
  }
  int at_;
  int calls_ = 0;
  StopFlag& stop_;
};

class BackupStop : public testing::BackupTest {};

TEST_F(BackupStop, ABackupLeavesNoFolderBehind) {
  const StopFlag stop{true};
  auto made = create_backup(db_path(), dest(), {}, clock_, &stop);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), kStoppedText);
  auto automatic = run_automatic_backup_task(db_path(), dest(), 24, 3, {}, clock_, &stop);
  ASSERT_FALSE(automatic);
  EXPECT_EQ(automatic.error(), kStoppedText);
  EXPECT_TRUE(names_in(dest()).empty());
}

// The check of a restore's catalog copy is where the restore of a large catalog spends its time:
// the stop interrupts it, and it answers the stop rather than a catalog found damaged.
TEST_F(BackupStop, TheCatalogCheckGivesUpAtTheStop) {
  add_songs(200);
  auto backup = create_backup(db_path(), dest(), {}, clock_);
  ASSERT_TRUE(backup) << backup.error();
  const fs::path scratch = root() / "trial.db";
  for (const bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "stopped" : "not stopped");
    const StopFlag stop{stopped};
    auto checked = check_restorable_catalog(*backup / kCatalogName, scratch, &stop);
    if (stopped) {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error(), kStoppedText);
    } else {
      ASSERT_TRUE(checked) << checked.error();
      EXPECT_EQ(*checked, 200);
    }
    EXPECT_FALSE(fs::exists(scratch));
  }
}

// A stop at each file operation of the restore in turn: until the staged files are published
// the restore gives up and leaves neither its staging folder nor a restore for the next start;
// a stop after that lets the finished restore stand.
TEST_F(BackupStop, ARestoreStagesNothingWhereverItStops) {
  auto backup = create_backup(db_path(), dest(), {}, clock_);
  ASSERT_TRUE(backup) << backup.error();
  const std::vector<std::string> data_before = names_in(data_dir());
  for (int at = 0;; ++at) {
    SCOPED_TRACE("stop at operation " + std::to_string(at));
    StopFlag stop{false};
    StopAtOps ops(at, stop);
    RestoreOptions options;
    options.ops = &ops;
    options.retry_wait = std::chrono::milliseconds(0);
    options.clock = &clock_;
    options.stop = &stop;
    auto restored = restore_backup(db_path(), *backup, kStart, {}, options);
    if (!ops.reached()) {
      ASSERT_TRUE(restored) << restored.error();
      break;  // every operation has had its turn
    }
    if (restored) {
      EXPECT_GT(at, 0) << "a stop at the first step gives up";
      EXPECT_TRUE(restore_pending(db_path()));
      break;  // stopped after the last step that can give up
    }
    EXPECT_EQ(restored.error(), kStoppedText);
    EXPECT_FALSE(restore_pending(db_path()));
    std::vector<std::string> left = names_in(data_dir());
    std::erase(left, kPreRestoreFolder);  // a whole backup of the live data may stay
    EXPECT_EQ(left, data_before);
  }
}

}  // namespace
}  // namespace orv::backup
