// Writing backup folders: the name, the files and the manifest, folders made in one second,
// owner-only files, a live database written to meanwhile, and refusals that leave nothing.
#include "backup/create_backup.hpp"

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "backup/validation.hpp"
#include "backup_fixture.hpp"
#include "support/wait.hpp"

namespace orv::backup {
namespace {

using testing::kStart;
using testing::names_in;
using testing::read_text;
using testing::write_text;
namespace fs = std::filesystem;

class CreateBackup : public testing::BackupTest {
 protected:
  // Reports a failed backup with its message but lets the test go on, because ASSERT cannot be
  // used in a function that returns a value. The caller then gets an empty path, and its later
  // checks fail as well.
  fs::path make(const Preferences& prefs = {}) {
    auto made = create_backup(db_path(), dest(), prefs, clock_);
    EXPECT_TRUE(made) << made.error();
    return made ? *made : fs::path();
  }
};

TEST_F(CreateBackup, WritesTheSnapshotSessionPreferencesAndManifest) {
  add_songs(5);
  write_text(session_path(), R"({"show":"tonight"})");
  // The second preference is not on the allow-list, so the file checked below must hold app-theme
  // alone.
  const fs::path folder = make({{"app-theme", "neon"}, {"orvella-backup-enabled", "true"}});

  EXPECT_EQ(folder, dest() / ("orvella-backup-" + std::to_string(kStart)));
  EXPECT_EQ(names_in(folder),
            (std::vector<std::string>{"frontend_preferences.json", "karaoke_catalog.db",
                                      "manifest.json", "session_state.json"}));
  // The finished folder is the only entry in the destination, so nothing used while writing it may
  // stay behind.
  EXPECT_EQ(names_in(dest()), std::vector<std::string>{folder.filename().string()});
  EXPECT_EQ(read_text(folder / "session_state.json"), R"({"show":"tonight"})");
  EXPECT_EQ(read_text(folder / "frontend_preferences.json"),
            "{\n  \"format_version\": 1,\n  \"values\": {\n    \"app-theme\": \"neon\"\n  }\n}");
  EXPECT_EQ(song_count(folder / "karaoke_catalog.db"), 5);

  auto manifest = json::read<BackupManifest>(read_text(folder / "manifest.json"));
  ASSERT_TRUE(manifest);
  // Reading the manifest and writing it again must give the same bytes, which ties the file on
  // disk to the form the format tests fix.
  EXPECT_EQ(read_text(folder / "manifest.json"), write_backup_manifest(*manifest));
  EXPECT_EQ(manifest->format_version, 2u);
  EXPECT_EQ(manifest->app_version, "1.30.0");
  EXPECT_EQ(manifest->created_at, kStart);
  ASSERT_EQ(manifest->files.size(), 3u);
  // The manifest lists the catalog, the session and the preferences in this order and leaves
  // itself out: four files on disk, three entries.
  const char* order[] = {"karaoke_catalog.db", "session_state.json", "frontend_preferences.json"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(manifest->files[i].name, order[i]);
    auto digest = hash_backup_file(folder / order[i]);
    ASSERT_TRUE(digest);
    EXPECT_EQ(manifest->files[i].sha256, digest->sha256);
    EXPECT_EQ(manifest->files[i].bytes, fs::file_size(folder / order[i]));
  }

  // Reads the folder back through the validation code, so what is written here must also be
  // accepted there.
  auto inspection = read_backup_manifest(folder);
  ASSERT_TRUE(inspection) << inspection.error();
  EXPECT_EQ(inspection->song_count, 5);
  EXPECT_TRUE(inspection->has_session);
}

// The preferences file is written even when there are no preferences. The folder therefore holds
// three files: the two listed ones and the manifest.
TEST_F(CreateBackup, WithoutASessionFileTheManifestListsTwoFiles) {
  const fs::path folder = make();
  auto inspection = read_backup_manifest(folder);
  ASSERT_TRUE(inspection) << inspection.error();
  ASSERT_EQ(inspection->files.size(), 2u);
  EXPECT_EQ(inspection->files[1].name, "frontend_preferences.json");
  EXPECT_FALSE(inspection->has_session);
  EXPECT_EQ(names_in(folder).size(), 3u);
  EXPECT_EQ(read_text(folder / "frontend_preferences.json"),
            "{\n  \"format_version\": 1,\n  \"values\": {}\n}");
}

TEST_F(CreateBackup, BackupsInOneSecondTakeTheNextFreeSuffix) {
  // A plain file takes the name of the following second. A name counts as taken whatever kind of
  // entry holds it, so the backup made after the clock advances gets "-1" although it is the first
  // of its second.
  write_text(dest() / ("orvella-backup-" + std::to_string(kStart + 1)), "a plain file");
  const std::string base = "orvella-backup-" + std::to_string(kStart);
  EXPECT_EQ(make().filename(), base);
  EXPECT_EQ(make().filename(), base + "-1");
  EXPECT_EQ(make().filename(), base + "-2");
  clock_.advance(std::chrono::seconds(1));
  EXPECT_EQ(make().filename(), "orvella-backup-" + std::to_string(kStart + 1) + "-1");
}

// The manual clock does not move, so all six threads compete for the same base name and must end
// up with six different folders.
TEST_F(CreateBackup, ConcurrentBackupsNeverShareAFolder) {
  std::vector<std::thread> threads;
  std::vector<std::string> names(6);
  for (std::size_t i = 0; i < names.size(); ++i)
    threads.emplace_back([&, i] {
      auto made = create_backup(db_path(), dest(), {}, clock_);
      // Each thread writes only its own element, so no lock is needed. On failure the error text
      // lands there in place of a name, and the manifest check at the end then fails and prints
      // it.
      names[i] = made ? made->filename().string() : made.error();
    });
  for (auto& t : threads) t.join();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::unique(names.begin(), names.end()), names.end());
  EXPECT_EQ(names_in(dest()).size(), names.size());
  for (const auto& n : names) EXPECT_TRUE(read_backup_manifest(dest() / n)) << n;
}

TEST_F(CreateBackup, FilesAndFolderAreOwnerOnly) {
  write_text(session_path(), "{}");
  const fs::path folder = make();
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries and leaves the permissions to
  // compare.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const auto& name : names_in(folder)) {
    ASSERT_EQ(::stat((folder / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
}

// Covers a path that exists but is a file and one that does not exist. The second must not be
// created on the way, and the first must keep its content.
TEST_F(CreateBackup, RefusesADestinationThatIsNotAFolderAndCreatesNothing) {
  write_text(root() / "file", "x");
  for (const fs::path& bad : {root() / "file", root() / "absent"}) {
    auto made = create_backup(db_path(), bad, {}, clock_);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), "Not a folder: " + bad.string());
  }
  EXPECT_FALSE(fs::exists(root() / "absent"));
  EXPECT_EQ(read_text(root() / "file"), "x");
}

TEST_F(CreateBackup, AFailedSnapshotLeavesNoFolderBehind) {
  // A database path inside a file cannot be opened.
  write_text(root() / "file", "x");
  // Two failures at different stages, told apart by their messages: here the database cannot be
  // opened at all, while the file of 4096 letters below fails in the copying. After either one the
  // destination must be empty.
  auto made = create_backup(root() / "file" / "karaoke_catalog.db", dest(), {}, clock_);
  ASSERT_FALSE(made);
  EXPECT_TRUE(made.error().starts_with("Failed to open catalog: ")) << made.error();
  EXPECT_TRUE(names_in(dest()).empty());

  write_text(root() / "not-a-db.db", std::string(4096, 'z'));
  made = create_backup(root() / "not-a-db.db", dest(), {}, clock_);
  ASSERT_FALSE(made);
  EXPECT_TRUE(made.error().starts_with("Catalog backup failed: ")) << made.error();
  EXPECT_TRUE(names_in(dest()).empty());
}

TEST_F(CreateBackup, SnapshotOfALiveDatabaseIsConsistentWhileAnotherConnectionWrites) {
  add_songs(100);
  {
    auto db = connection();
    // In WAL mode readers and the writer do not block each other, so backups can run between and
    // during commits. The mode is stored in the database file, so it outlives this connection and
    // also holds for the writer's own.
    db.exec("PRAGMA journal_mode = WAL");
  }
  std::atomic<bool> stop{false};
  std::atomic<int> batches{0};
  std::thread writer([&] {
    auto db = connection();
    int n = 0;
    while (!stop) {
      // Ten songs per transaction: a consistent copy always holds a multiple of ten.
      SQLite::Transaction tx(db);
      // The counter runs on across batches, so each inserted row has its own path.
      for (int i = 0; i < 10; ++i, ++n)
        db.exec(
            "INSERT INTO songs (artist, title, filename, filepath) VALUES ('W', 'T', 'f', "
            "'/w/" +
            std::to_string(n) + "')");
      tx.commit();
      ++batches;
    }
  });
  // A writer held up fails the test rather than hanging it.
  EXPECT_TRUE(orv::testing::wait_until([&] { return batches >= 3; }, std::chrono::seconds(30)));
  std::vector<fs::path> folders;
  for (int i = 0; i < 5; ++i) folders.push_back(make());
  stop = true;
  writer.join();
  for (const auto& f : folders) {
    const auto count = song_count(f / "karaoke_catalog.db");
    // Each batch commits ten songs on top of the first hundred, so a remainder would mean that
    // half a transaction was copied. Three batches were committed before the first backup, hence
    // at least 100 + 3 * 10 = 130.
    EXPECT_EQ(count % 10, 0) << count;
    EXPECT_GE(count, 130);
    auto db = open_db(f / "karaoke_catalog.db");
    SQLite::Statement check(db, "PRAGMA integrity_check");
    ASSERT_TRUE(check.executeStep());
    EXPECT_EQ(check.getColumn(0).getString(), "ok");
    EXPECT_TRUE(read_backup_manifest(f));
  }
}

}  // namespace
}  // namespace orv::backup
