// Automatic backups: when one is due, how many are kept, which sort first, and which folders
// are never counted or touched.
#include "backup/retention.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "backup/create_backup.hpp"
#include "backup_fixture.hpp"

namespace orv::backup {
namespace {

using testing::kStart;
using testing::write_text;
namespace fs = std::filesystem;
using std::chrono::seconds;

// Each row is checked against an inclusive limit: with the newest backup at 1000 and one hour,
// 4599 is too early and 4600 is due. The interval has a floor of one hour, so the two rows with 0
// hours behave exactly like 1.
TEST(BackupRetention, DueRules) {
  // The two extremes overflow in different sums. 10 - kMin does not fit in 64 bits, and neither
  // does kMax + 3600, so whichever way the age is worked out, one of the last two rows would catch
  // a wrapped result.
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    // No value means there is no earlier backup, which makes one due at once, even at time 0.
    std::optional<std::int64_t> newest;
    std::int64_t now;
    std::uint32_t hours;
    bool due;
  } cases[] = {
      {std::nullopt, 0, 24, true},
      {1000, 1000 + 3599, 0, false},  // 0 hours acts as 1
      {1000, 1000 + 3600, 0, true},
      {1000, 1000 + 3600, 1, true},
      {1000, 1000 + 2 * 3600 - 1, 2, false},
      {1000, 1000 + 2 * 3600, 2, true},
      {5000, 1000, 1, false},  // clock set back behind the newest backup
      {kMin, 10, 1, true},     // saturates instead of wrapping
      {kMax, 0, 1, false},
  };
  // The streamed numbers tell which row failed; an absent newest time prints as -1.
  for (const auto& c : cases)
    EXPECT_EQ(backup_due(c.newest, c.now, c.hours), c.due)
        << c.newest.value_or(-1) << " " << c.now << " " << c.hours;
}

// The setting is clamped to 1 through 100: 0 becomes 1 and 250 becomes 100, while values inside
// the range pass unchanged.
TEST(BackupRetention, KeptNumber) {
  EXPECT_EQ(kept_backups(0), 1u);
  EXPECT_EQ(kept_backups(1), 1u);
  EXPECT_EQ(kept_backups(3), 3u);
  EXPECT_EQ(kept_backups(100), 100u);
  EXPECT_EQ(kept_backups(250), 100u);
}

TEST(BackupRetention, NewestFirstWithTheGreaterNameWinningATie) {
  // Four of the five candidates share time 5, so their names must settle the order. Names compare
  // as text, not by number: "5-2" beats "5-10" because '2' is greater than '1' at the first
  // difference, and the bare "5" comes last because it is a prefix of the others.
  std::vector<BackupCandidate> c{{"orvella-backup-5", 5, {}},
                                 {"orvella-backup-9", 9, {}},
                                 {"orvella-backup-5-1", 5, {}},
                                 {"orvella-backup-5-10", 5, {}},
                                 {"orvella-backup-5-2", 5, {}}};
  sort_backups_newest_first(c);
  std::vector<std::string> names;
  for (auto& x : c) names.push_back(x.name);
  EXPECT_EQ(names, (std::vector<std::string>{"orvella-backup-9", "orvella-backup-5-2",
                                             "orvella-backup-5-10", "orvella-backup-5-1",
                                             "orvella-backup-5"}));
  // The test is a case-sensitive match at the start of the name. The bare prefix is enough, and a
  // partial folder fails although it contains the prefix further in.
  EXPECT_TRUE(is_automatic_backup_name("orvella-backup-"));
  EXPECT_FALSE(is_automatic_backup_name("Orvella-backup-1"));
  EXPECT_FALSE(is_automatic_backup_name(".partial-orvella-backup-1-abc"));
}

class AutomaticBackup : public testing::BackupTest {
 protected:
  // Time comes from the fixture's clock_, so a test decides whether a backup is due by moving that
  // clock between calls.
  std::expected<AutomaticBackupResult, std::string> run(std::uint32_t hours, std::uint64_t keep) {
    return run_automatic_backup_task(db_path(), dest(), hours, keep, {}, clock_);
  }
  std::vector<std::string> names() const { return testing::names_in(dest()); }
  static std::string name(std::int64_t secs) { return backup_folder_name(secs); }
};

TEST_F(AutomaticBackup, AnEmptyFolderGetsABackupAndThenIsUpToDate) {
  auto r = run(24, 1);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->created);
  EXPECT_EQ(r->message, "Automatic backup saved to " + (dest() / name(kStart)).string());
  EXPECT_EQ(json::write(*r), "{\"created\":true,\"message\":\"Automatic backup saved to " +
                                 (dest() / name(kStart)).string() + "\"}");
  // One second short of the interval nothing is made. The further second below reaches exactly 24
  // hours, and the limit is inclusive.
  clock_.advance(seconds(24 * 3600 - 1));
  r = run(24, 1);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->created);
  EXPECT_EQ(r->message, "Automatic backup is up to date.");
  EXPECT_EQ(names(), std::vector<std::string>{name(kStart)});
  clock_.advance(seconds(1));
  r = run(24, 1);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->created);
  // With one backup kept, making the second removes the first, so only the later name is left.
  EXPECT_EQ(names(), std::vector<std::string>{name(kStart + 24 * 3600)});
}

TEST_F(AutomaticBackup, PrunesToTheKeptNumberAndLeavesOtherEntriesAlone) {
  // This leaves backups at kStart through kStart + 6 hours and the clock at 7 hours. The newest is
  // then exactly one hour old, so the run below is due and adds an eighth.
  for (int i = 0; i < 7; ++i) {
    ASSERT_TRUE(create_backup(db_path(), dest(), {}, clock_));
    clock_.advance(seconds(3600));
  }
  // One entry lacks the prefix, the other has it but is a plain file. Neither may be deleted or
  // use up one of the three places.
  fs::create_directory(dest() / "holiday photos");
  write_text(dest() / "orvella-backup-notes.txt", "mine");
  auto r = run(1, 3);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->created);
  EXPECT_EQ(names(), (std::vector<std::string>{"holiday photos", name(kStart + 5 * 3600),
                                               name(kStart + 6 * 3600), name(kStart + 7 * 3600),
                                               "orvella-backup-notes.txt"}));
}

TEST_F(AutomaticBackup, RetentionZeroKeepsOnlyTheNewBackup) {
  ASSERT_TRUE(create_backup(db_path(), dest(), {}, clock_));
  // The clock is not moved between the two calls, so the destination starts with two backups for
  // the prune to remove.
  ASSERT_TRUE(create_backup(db_path(), dest(), {}, clock_));
  clock_.advance(seconds(3600));
  // Zero acts as one: both older backups go and the one just made stays.
  auto r = run(1, 0);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(names(), std::vector<std::string>{name(kStart + 3600)});
}

TEST_F(AutomaticBackup, ADamagedBackupNeitherPostponesNorIsDeleted) {
  auto damaged = create_backup(db_path(), dest(), {}, clock_);
  ASSERT_TRUE(damaged);
  // Overwriting the catalog breaks its match with the manifest's digest while the folder keeps a
  // valid backup name.
  write_text(*damaged / "karaoke_catalog.db", "damaged");
  clock_.advance(seconds(60));
  // After 60 seconds of a 24 hour interval, a counted backup would hold this run back. It also
  // survives a limit of one, so damaged folders are left out of the pruning too.
  auto r = run(24, 1);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->created);
  EXPECT_EQ(names(), (std::vector<std::string>{name(kStart), name(kStart + 60)}));
}

TEST_F(AutomaticBackup, AClockBehindTheNewestBackupWaitsForItPlusTheInterval) {
  clock_.advance(seconds(10 * 3600));
  ASSERT_TRUE(run(1, 5));
  clock_.set(SysTime(seconds(kStart)));
  // The newest backup is at kStart + 10 hours, so with a one hour interval nothing is due until 11
  // hours. The three times are far behind it, level with it, and one second before the limit.
  for (std::int64_t t : {kStart, kStart + 10 * 3600, kStart + 11 * 3600 - 1}) {
    clock_.set(SysTime(seconds(t)));
    auto r = run(1, 5);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->created) << t;
  }
  clock_.set(SysTime(seconds(kStart + 11 * 3600)));
  auto r = run(1, 5);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->created);
}

// A missing destination is reported as an error and is not created on the way.
TEST_F(AutomaticBackup, ADestinationThatIsNotAFolderIsRefused) {
  auto r = run_automatic_backup_task(db_path(), root() / "absent", 1, 1, {}, clock_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Not a folder: " + (root() / "absent").string());
  EXPECT_FALSE(fs::exists(root() / "absent"));
}

}  // namespace
}  // namespace orv::backup
