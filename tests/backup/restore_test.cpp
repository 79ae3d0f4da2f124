// Restoring: the refusals that come before anything is touched, staging and the start-up
// apply, and an injected failure (or a dead stop) at every file operation of both halves, after
// which the live files are either the old ones or the backup's, whole, and a clean start
// finishes the job.
#include "backup/restore.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "backup/create_backup.hpp"
#include "backup/validation.hpp"
#include "backup_damage.hpp"
#include "backup_fixture.hpp"
#include "show/session_document.hpp"

namespace orv::backup {
namespace {

using testing::kStart;
using testing::read_text;
using testing::write_text;
namespace fs = std::filesystem;

// Thrown in place of a power cut. It does not derive from std::exception, so a handler for
// standard exceptions cannot swallow it on its way to the test.
struct Crash {};

// Fails its `fail_at`-th operation, and every later call of the same operation on the same
// paths (so retries fail too, while the steps that undo it do not); or throws there, as a power
// cut would stop the process.
class FaultyOps final : public FileOps {
 public:
  // With error the operation returns io_error and the caller can clean up; with crash the
  // exception leaves at once, and any step the caller had planned after the operation is not
  // carried out.
  enum class Mode { error, crash };
  FaultyOps(int fail_at, Mode mode) : fail_at_(fail_at), mode_(mode) {}
  // Stays false when fail_at lies beyond the last operation performed, which tells the sweeps
  // below that every position has been tried.
  bool fired() const { return !failing_.empty(); }

  // Each override asks hit first and reaches the real operation only when hit returns an empty
  // error code, so a failed operation leaves the disk as it was.
  std::error_code copy_file(const fs::path& a, const fs::path& b) override {
    if (auto ec = hit("copy", a, b)) return ec;
    return FileOps::copy_file(a, b);
  }
  std::error_code rename(const fs::path& a, const fs::path& b) override {
    if (auto ec = hit("rename", a, b)) return ec;
    return FileOps::rename(a, b);
  }
  std::error_code rename_no_replace(const fs::path& a, const fs::path& b) override {
    if (auto ec = hit("rename_no_replace", a, b)) return ec;
    return FileOps::rename_no_replace(a, b);
  }
  // Operations on a single path pass an empty second one, giving signatures such as
  // "remove|/a/b|".
  std::error_code remove(const fs::path& p) override {
    if (auto ec = hit("remove", p, {})) return ec;
    return FileOps::remove(p);
  }
  std::error_code remove_all(const fs::path& p) override {
    if (auto ec = hit("remove_all", p, {})) return ec;
    return FileOps::remove_all(p);
  }
  std::error_code create_directory(const fs::path& p) override {
    if (auto ec = hit("mkdir", p, {})) return ec;
    return FileOps::create_directory(p);
  }
  std::error_code write_file(const fs::path& p, std::string_view bytes) override {
    if (auto ec = hit("write", p, {})) return ec;
    return FileOps::write_file(p, bytes);
  }

 private:
  // Counts the calls of all operations together from 0, so fail_at 2 strikes the third call
  // whatever its kind. That call's name and paths become the failing signature. A retry has the
  // same signature and fails too, while undoing a rename swaps the two paths, gives another
  // signature and goes through.
  std::error_code hit(std::string_view op, const fs::path& a, const fs::path& b) {
    const std::string sig = std::string(op) + "|" + a.string() + "|" + b.string();
    if (calls_++ == fail_at_) {
      // Recorded before the throw, so fired() is true after a crash as well.
      failing_ = sig;
      if (mode_ == Mode::crash) throw Crash{};
    }
    if (!failing_.empty() && sig == failing_) return std::make_error_code(std::errc::io_error);
    return {};
  }
  // Runs on for the life of the object: one instance passed to both the staging and the apply
  // numbers their operations in one sequence.
  int calls_ = 0;
  int fail_at_;
  Mode mode_;
  std::string failing_;
};

// Holds a backup and a live state that differ in both catalog and session, so that a mixture of
// the two can be told from either one.
class Restore : public testing::BackupTest {
 protected:
  Restore() {
    // The backup: five "New" songs and its session. The live data then moves on.
    add_songs(5, "New");
    show::PersistedShowState backed;
    backed.show.kj_name = "Backed-up KJ";
    backed_session_ = show::serialize_session(backed);
    write_text(session_path(), backed_session_);
    auto made = create_backup(db_path(), dest(), {{"app-theme", "neon"}, {"other", "x"}}, clock_);
    // ASSERT macros cannot be used in a constructor, so a failure is thrown instead.
    if (!made) throw std::runtime_error(made.error());
    backup_ = *made;
    // Kept as bytes, since the tests expect the restored catalog to be identical to the backup's
    // and not merely to hold the same songs.
    new_db_ = read_text(backup_ / "karaoke_catalog.db");
    // The live catalog now has 7 songs against the backup's 5, so a song count tells which one is
    // in place.
    add_songs(2, "Later");
    write_text(session_path(), "{\"show\":\"live\"}");
    // Snapshots are named after the clock, so from here on they carry kStart + 90 while the backup
    // keeps kStart.
    clock_.advance(std::chrono::seconds(90));
  }

  RestoreOptions options(FileOps* ops = &system_file_ops()) {
    RestoreOptions o;
    o.ops = ops;
    o.retry_wait = std::chrono::milliseconds(0);
    o.clock = &clock_;
    return o;
  }
  // kStart is the creation time that the user is taken to have confirmed. The preferences passed
  // in say "old" where the backup says "neon", so a result that echoed them would be noticed.
  std::expected<RestoreResult, std::string> restore(FileOps* ops = &system_file_ops()) {
    return restore_backup(db_path(), backup_, kStart, {{"app-theme", "old"}}, options(ops));
  }
  // Leftovers of the running show that the apply must not mix with the restored catalog.
  void add_companions() {
    // SQLite looks for its companion files under the full database name plus a suffix, so the
    // suffix is appended to the string and does not replace the extension.
    write_text(fs::path(db_path().string() + "-wal"), "old write-ahead log");
    write_text(fs::path(db_path().string() + "-shm"), "old index");
  }

  // The bytes of the four files that make up the live state. An empty optional means that the file
  // does not exist, which differs from a file with no content, and the defaulted comparison covers
  // all four.
  struct Live {
    std::optional<std::string> db, session, wal, shm;
    friend bool operator==(const Live&, const Live&) = default;
  };
  static std::optional<std::string> file(const fs::path& p) {
    if (!fs::exists(p)) return std::nullopt;
    return read_text(p);
  }
  Live live() const {
    return {file(db_path()), file(session_path()), file(db_path().string() + "-wal"),
            file(db_path().string() + "-shm")};
  }
  // The expected state after an apply: the backup's two files, and no companions left from the old
  // catalog.
  Live restored() const { return {new_db_, backed_session_, std::nullopt, std::nullopt}; }
  std::vector<std::string> pre_restore_folders() const {
    std::vector<std::string> out;
    // The folder appears with the first snapshot, and iterating over a missing directory would
    // throw. Names come in no particular order, so the tests look only at how many there are.
    if (fs::exists(data_dir() / "pre-restore"))
      for (auto& e : fs::directory_iterator(data_dir() / "pre-restore"))
        out.push_back(e.path().filename().string());
    return out;
  }

  fs::path backup_;
  std::string new_db_;
  std::string backed_session_;
};

TEST_F(Restore, StagesTheBackupAndTheNextStartPutsItInPlace) {
  const Live before = live();
  auto r = restore();
  ASSERT_TRUE(r) << r.error();
  // The whole answer is fixed, including that of the two saved preferences only app-theme comes
  // back. The path goes through json::quote because it may hold characters that JSON escapes.
  EXPECT_EQ(
      json::write(*r),
      "{\"snapshot_dir\":" +
          json::quote((data_dir() / "pre-restore" / backup_folder_name(kStart + 90)).string()) +
          ",\"restored_files\":[\"karaoke_catalog.db\",\"session_state.json\"],"
          "\"frontend_preferences\":{\"app-theme\":\"neon\"},"
          "\"message\":\"The backup is put in place when Orvella restarts; until then the show "
          "and the catalog can't be changed.\"}");
  // Nothing live has changed yet; the snapshot holds the current data whole.
  EXPECT_EQ(live(), before);
  EXPECT_TRUE(restore_pending(db_path()));
  auto snapshot = read_backup_manifest(r->snapshot_dir);
  ASSERT_TRUE(snapshot) << snapshot.error();
  // Five backed-up songs plus the two later ones: the snapshot was taken from the live catalog,
  // not from the backup.
  EXPECT_EQ(snapshot->song_count, 7);
  // The folder is open to its owner alone, as it holds complete copies of the show's data.
  EXPECT_EQ(fs::status(data_dir() / "pre-restore").permissions(), fs::perms::owner_all);

  // Added after staging, so the snapshot was read from the live catalog without these made-up
  // files beside it.
  add_companions();
  auto applied = apply_pending_restore(db_path(), options());
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_TRUE(*applied);
  EXPECT_EQ(live(), restored());
  EXPECT_EQ(song_count(db_path()), 5);
  EXPECT_FALSE(fs::exists(pending_restore_dir(db_path())));
  EXPECT_FALSE(fs::exists(data_dir() / ".restore-staging"));
  // Nothing waits any more: a second start leaves everything alone.
  applied = apply_pending_restore(db_path(), options());
  ASSERT_TRUE(applied);
  EXPECT_FALSE(*applied);
  EXPECT_EQ(live(), restored());
}

TEST_F(Restore, ABackupWithoutASessionLeavesNoSessionFile) {
  write_text(session_path(), "{}");
  fs::remove(session_path());
  // A second backup, made while no session file exists. It holds all 7 songs and is dated kStart +
  // 90, the time that the restore below has to confirm.
  auto made = create_backup(db_path(), dest(), {}, clock_);
  ASSERT_TRUE(made);
  // A live session appears afterwards, so the apply has to remove it and not just leave out the
  // copying.
  write_text(session_path(), "{\"show\":\"live\"}");
  auto r = restore_backup(db_path(), *made, kStart + 90, {}, options());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->restored_files, std::vector<std::string>{"karaoke_catalog.db"});
  ASSERT_TRUE(apply_pending_restore(db_path(), options()));
  EXPECT_FALSE(fs::exists(session_path()));
  EXPECT_EQ(song_count(db_path()), 7);
}

TEST_F(Restore, RefusalsBeforeAnySnapshotChangeNothing) {
  const Live before = live();
  // Expects a refusal, checks that it left no trace and returns its text. Should the restore
  // succeed, the placeholder makes the caller's comparison fail with a readable value.
  auto refuse = [&](std::int64_t created_at) {
    auto r = restore_backup(db_path(), backup_, created_at, {}, options());
    EXPECT_FALSE(r);
    EXPECT_EQ(live(), before);
    EXPECT_TRUE(pre_restore_folders().empty());
    EXPECT_FALSE(restore_pending(db_path()));
    return r ? std::string("(restored)") : r.error();
  };
  // One second off the manifest's creation time is already another backup.
  EXPECT_EQ(refuse(kStart + 1),
            "This backup doesn't match the one you confirmed \u2014 re-open "
            "the restore dialog and confirm again");

  // The original manifest stays untouched; each step edits a copy, so the changes of one do not
  // carry into the next.
  auto manifest = *json::read<BackupManifest>(read_text(backup_ / "manifest.json"));
  auto rewrite = [&](const BackupManifest& m) {
    write_text(backup_ / "manifest.json", write_backup_manifest(m));
  };
  // Replaces the content of entry i and brings its digest and size into line, so the checksums
  // pass and the check of the content itself has to refuse. Entry 0 is the catalog, 1 the session
  // and 2 the preferences.
  auto replace_file = [&](BackupManifest& m, std::size_t i, const std::string& bytes) {
    write_text(backup_ / m.files[i].name, bytes);
    m.files[i].sha256 = digest_of(bytes).sha256;
    m.files[i].bytes = bytes.size();
    rewrite(m);
  };

  const std::string prefs_bytes = read_text(backup_ / "frontend_preferences.json");
  BackupManifest m = manifest;
  // The value 3 is the 43rd character of this one-line document, which is the column named in the
  // message.
  replace_file(m, 2, "{\"format_version\":1,\"values\":{\"app-theme\":3}}");
  EXPECT_EQ(refuse(kStart),
            "Corrupt frontend preferences: invalid type: integer `3`, expected a "
            "string at line 1 column 43");
  replace_file(m, 2, "{\"format_version\":2,\"values\":{}}");
  EXPECT_EQ(refuse(kStart), "Frontend preferences were written by a newer Orvella");
  // An older format version is accepted where a newer one was refused, and the unknown key "x" is
  // dropped from the result.
  replace_file(m, 2, "{\"format_version\":0,\"values\":{\"app-theme\":\"a\",\"x\":\"y\"}}");
  auto accepted = restore_backup(db_path(), backup_, kStart, {}, options());
  ASSERT_TRUE(accepted) << accepted.error();
  EXPECT_EQ(accepted->frontend_preferences, (Preferences{{"app-theme", "a"}}));
  // The accepted restore left a snapshot and a staged copy; both must go, because refuse expects
  // to find neither.
  fs::remove_all(data_dir() / "pre-restore");
  fs::remove_all(pending_restore_dir(db_path()));
  // The original bytes go back together with the original manifest below, so that the preferences
  // entry matches again.
  write_text(backup_ / "frontend_preferences.json", prefs_bytes);

  m = manifest;
  {
    // A healthy database without a songs table; the scope closes it before its bytes are read.
    auto db = open_db(root() / "empty.db");
    db.exec("CREATE TABLE t (x)");
  }
  replace_file(m, 0, read_text(root() / "empty.db"));
  EXPECT_EQ(refuse(kStart),
            "The backup's catalog database has no songs table \u2014 refusing "
            "to restore it");

  // The catalog left out of the manifest: the copy that lies in the folder is not enough.
  write_text(backup_ / "karaoke_catalog.db", new_db_);
  m = manifest;
  m.files.erase(m.files.begin());
  rewrite(m);
  EXPECT_EQ(refuse(kStart),
            "Backup folder holds karaoke_catalog.db, which its manifest does not list \u2014 the "
            "backup is damaged or was modified");
  // With the file gone as well as its entry, the complaint changes from an unlisted file to a
  // missing one.
  fs::remove(backup_ / "karaoke_catalog.db");
  EXPECT_EQ(refuse(kStart), "Backup is missing karaoke_catalog.db");
  // Put back so that the last refusal is due to the altered name alone.
  write_text(backup_ / "karaoke_catalog.db", new_db_);

  m = manifest;
  // Joined to the backup folder, this name would lead outside it, so the entry is refused by its
  // name.
  m.files[1].name = "../data/session_state.json";
  rewrite(m);
  EXPECT_EQ(refuse(kStart),
            "Backup manifest lists ../data/session_state.json, which is not a file of an Orvella "
            "backup \u2014 the backup is damaged or was modified");
}

// Backups whose checksums all match but that would not come back whole at the next start:
// each is refused before anything is snapshotted or staged, and the live files stay as they are.
TEST_F(Restore, DamageTheChecksumsCannotSeeIsRefused) {
  const fs::path elsewhere = root() / "elsewhere";
  fs::create_directories(elsewhere);
  // The link targets hold exactly the bytes that the manifest lists, so a digest read through the
  // link would match. The refusal has to come from the entry being a link.
  write_text(elsewhere / "session_state.json", backed_session_);
  fs::copy_file(backup_ / "karaoke_catalog.db", elsewhere / "karaoke_catalog.db");
  // A complete document followed by two stray characters, which a reader that stopped at the
  // closing brace would accept.
  const std::string garbage_session = backed_session_ + "}x";
  show::PersistedShowState newer;
  std::string newer_session = show::serialize_session(newer);
  // The replaced text, "schema_version":3 with its quotes, is 18 characters long. Version 9 lies
  // above the 3 that this build understands.
  newer_session.replace(newer_session.find("\"schema_version\":3"), 18, "\"schema_version\":9");
  const std::string unreadable_session =
      "The backup's session file can't be read \u2014 refusing to restore it (";
  const std::string damaged_catalog =
      "The backup's catalog database is damaged \u2014 refusing to restore it (";

  struct Case {
    const char* what;
    std::function<void(const fs::path&)> damage;
    std::string refusal;  // exact, or the beginning when `prefix`
    bool prefix = false;
  };
  const std::vector<Case> cases = {
      {"garbage after the session document",
       [&](const fs::path& b) { damage::replace_entry(b, "session_state.json", garbage_session); },
       unreadable_session + show::parse_session(garbage_session).error().text() + ")"},
      {"a session from a newer Orvella",
       [&](const fs::path& b) { damage::replace_entry(b, "session_state.json", newer_session); },
       unreadable_session + "saved by a newer Orvella: schema 9, this build understands 3)"},
      {"the session a link to a file elsewhere",
       [&](const fs::path& b) {
         damage::link_entry(b, "session_state.json", elsewhere / "session_state.json");
       },
       "Backup file session_state.json is a symbolic link, not a regular file \u2014 the backup "
       "is damaged or was modified"},
      {"the catalog a link to a file elsewhere",
       [&](const fs::path& b) {
         damage::link_entry(b, "karaoke_catalog.db", elsewhere / "karaoke_catalog.db");
       },
       "Backup file karaoke_catalog.db is a symbolic link, not a regular file \u2014 the backup "
       "is damaged or was modified"},
      {"a catalog damaged inside that still counts its songs",
       [&](const fs::path& b) {
         damage::damage_catalog_inside(b);
         // The count still gives 5, which shows that counting songs is not enough to notice this
         // damage.
         EXPECT_EQ(count_backup_songs(b / "karaoke_catalog.db"), 5);
       },
       damaged_catalog, true},
      {"a truncated catalog", [&](const fs::path& b) { damage::truncate_catalog(b); },
       damaged_catalog, true},
  };

  const Live before = live();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    const fs::path copy = root() / ("damaged-" + std::to_string(i));
    // A fresh copy for each case keeps the damage from adding up and leaves the original backup
    // intact.
    fs::copy(backup_, copy, fs::copy_options::recursive);
    cases[i].damage(copy);
    auto r = restore_backup(db_path(), copy, kStart, {}, options());
    // After an unexpected success the leftovers are cleared, so that the next case is not blamed
    // for them.
    if (r) {
      ADD_FAILURE() << "restored";
      fs::remove_all(data_dir() / "pre-restore");
      fs::remove_all(pending_restore_dir(db_path()));
      continue;
    }
    if (cases[i].prefix) {
      EXPECT_TRUE(r.error().starts_with(cases[i].refusal)) << r.error();
      // The reason in the parentheses comes from the integrity check and is not pinned, but the
      // sentence must still be closed.
      EXPECT_TRUE(r.error().ends_with(")")) << r.error();
    } else {
      EXPECT_EQ(r.error(), cases[i].refusal);
    }
    EXPECT_EQ(live(), before);
    EXPECT_TRUE(pre_restore_folders().empty());
    EXPECT_FALSE(restore_pending(db_path()));
    EXPECT_FALSE(fs::exists(data_dir() / ".restore-staging"));
  }
}

TEST_F(Restore, ABackupWithoutAPreferencesFileAnswersEmptyPreferences) {
  auto m = *json::read<BackupManifest>(read_text(backup_ / "manifest.json"));
  // The preferences are the last entry. The file is removed along with it, since an unlisted file
  // in the folder could itself be refused, as the catalog was above.
  m.files.pop_back();
  write_text(backup_ / "manifest.json", write_backup_manifest(m));
  fs::remove(backup_ / "frontend_preferences.json");
  auto r = restore();
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->frontend_preferences.empty());
}

TEST_F(Restore, EachRestoreLeavesOneMoreSnapshotAndTheLatestStagedWins) {
  ASSERT_TRUE(restore());
  // One second later the second snapshot gets a name of its own, kStart + 91. Restoring again
  // while one restore is waiting is allowed and replaces what was staged.
  clock_.advance(std::chrono::seconds(1));
  ASSERT_TRUE(restore());
  EXPECT_EQ(pre_restore_folders().size(), 2u);
  ASSERT_TRUE(apply_pending_restore(db_path(), options()));
  EXPECT_EQ(live(), restored());
}

TEST_F(Restore, AnInjectedFailureAnywhereLeavesOldOrNewFilesWhole) {
  // There is no upper bound here: the loop ends with the first round in which nothing failed, so
  // it follows the number of operations if that changes.
  for (int n = 0;; ++n) {
    SCOPED_TRACE("failing operation " + std::to_string(n));
    // The clock stands still between rounds, so each snapshot has the same name and the last one
    // must be out of the way.
    fs::remove_all(data_dir() / "pre-restore");
    write_text(session_path(), "{\"show\":\"live\"}");
    const Live before_staging = live();
    FaultyOps ops(n, FaultyOps::Mode::error);

    // The same ops object goes on into the apply, so small values of n hit the staging and larger
    // ones the apply.
    auto staged = restore(&ops);
    if (!staged) {
      EXPECT_EQ(live(), before_staging);
      EXPECT_FALSE(restore_pending(db_path()));
      continue;
    }
    add_companions();
    const Live old = live();
    auto applied = apply_pending_restore(db_path(), options(&ops));
    // A failed apply must have undone its steps, companions included, and left the staged copy,
    // from which a clean start then completes the restore.
    if (!applied) {
      EXPECT_EQ(live(), old) << applied.error();
      EXPECT_TRUE(restore_pending(db_path()));
      auto again = apply_pending_restore(db_path(), options());
      ASSERT_TRUE(again) << again.error();
      EXPECT_TRUE(*again);
    }
    // Also reached when an operation failed and the apply still reported success, so a tolerated
    // failure may not leave a difference in the live files.
    EXPECT_EQ(live(), restored());
    const bool fired = ops.fired();
    // Back to the live data for the next round.
    fs::copy_file(
        data_dir() / "pre-restore" / backup_folder_name(kStart + 90) / "karaoke_catalog.db",
        db_path(), fs::copy_options::overwrite_existing);
    // In the first round without a failure n equals the number of operations performed; the bound
    // makes sure that the sweep was not cut short unnoticed.
    if (!fired) {
      EXPECT_GE(n, 15);  // both halves were gone through
      break;
    }
  }
}

TEST_F(Restore, AStopDeadAnywhereIsFinishedByTheNextStart) {
  for (int n = 0;; ++n) {
    SCOPED_TRACE("stopping at operation " + std::to_string(n));
    fs::remove_all(data_dir() / "pre-restore");
    // A round that stopped part way may leave a staged copy, which would otherwise be applied in
    // this one.
    fs::remove_all(pending_restore_dir(db_path()));
    write_text(session_path(), "{\"show\":\"live\"}");
    FaultyOps ops(n, FaultyOps::Mode::crash);
    // Tells after the catch which half was interrupted. It is set once staging has returned, and
    // from then on the backup must come through.
    bool in_apply = false;
    Live old;
    try {
      // In this mode the fault leaves as an exception, so a returned error would be a refusal with
      // another cause.
      if (!restore(&ops)) ADD_FAILURE() << "refused";
      add_companions();
      old = live();
      in_apply = true;
      auto applied = apply_pending_restore(db_path(), options(&ops));
      EXPECT_TRUE(applied);
    } catch (const Crash&) {
    }
    // The next start, with nothing failing.
    auto applied = apply_pending_restore(db_path(), options());
    ASSERT_TRUE(applied) << applied.error();
    // A stop during staging may end either way, with the restore dropped or completed, but nothing
    // may still be waiting after a clean start.
    if (in_apply) {
      EXPECT_EQ(live(), restored());
    } else if (restore_pending(db_path())) {
      ADD_FAILURE() << "a staged restore was left";
    }
    const Live now = live();
    // Whichever half was hit, the session and catalog may not be mixed: either all is the
    // backup's, or the live session is still there beside a catalog.
    EXPECT_TRUE(now == restored() || (now.db && now.session == "{\"show\":\"live\"}"));
    // Back to the live data; a stop before the snapshot has touched nothing live.
    const fs::path snapshot =
        data_dir() / "pre-restore" / backup_folder_name(kStart + 90) / "karaoke_catalog.db";
    // A stop before the snapshot was written leaves no file to copy back, and then the live
    // catalog is still the one in place.
    if (fs::exists(snapshot))
      fs::copy_file(snapshot, db_path(), fs::copy_options::overwrite_existing);
    if (!ops.fired()) {
      EXPECT_GE(n, 15);
      break;
    }
  }
}

}  // namespace
}  // namespace orv::backup
