// The backup commands through the dispatcher: their answers and refusals, the restore's hold
// on the shared connection, the library watcher, the session file and the show, and the
// pre-show check over the live states.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "app/command_fixture.hpp"
#include "app/commands/backup.hpp"
#include "app/commands/command_table.hpp"
#include "app/commands/singers.hpp"
#include "backup/backup_damage.hpp"
#include "backup/restore.hpp"
#include "backup/validation.hpp"
#include "catalog/init.hpp"
#include "library/folder_watcher.hpp"
#include "library/library_watcher.hpp"
#include "show/session_document.hpp"

namespace orv::testing {
namespace {

namespace damage = backup::damage;

namespace fs = std::filesystem;
using nlohmann::ordered_json;

constexpr std::int64_t kSecs = 1'800'000'000;  // the fixture's clock

// Tells the test whether it still exists: the constructor sets the caller's flag and the
// destructor clears it, so replacing the watcher can be seen from outside. The flag is held by
// reference and written in the destructor, so it must outlive the stub.
class StubWatcher final : public library::FolderWatcher {
 public:
  explicit StubWatcher(bool& alive) : alive_(alive) { alive_ = true; }
  ~StubWatcher() override { alive_ = false; }
  const fs::path& root() const override { return root_; }

 private:
  bool& alive_;
  fs::path root_ = "/library";
};

// Registers the backup, pre-show and singer commands, then prepares what they work on: an
// initialised catalog file with no songs, and a destination folder, which has to exist because
// `backup_data` refuses a path that is not a folder. No session file is written here; tests that
// need one call `start_night`.
class BackupCommands : public CommandFixture {
 protected:
  BackupCommands() {
    app::register_backup_commands(registry(), clock_);
    app::register_preshow_commands(registry());
    app::register_singer_commands(registry(), clock_);
    auto db = catalog::open_connection(db_path());
    EXPECT_TRUE(db && catalog::init_catalog_db(*db));
    fs::create_directories(dest());
  }
  // Moves the watcher out under its lock but destroys it without the lock: the guard is a
  // temporary that ends with the statement, while `running` lives until the closing brace.
  // Resetting the pointer in place would destroy the watcher with the lock held, and threads
  // waiting for that lock could then never finish.
  ~BackupCommands() override {
    // Its threads may take the watcher's lock while they finish.
    auto running = std::move(watcher().lock()->watcher);
  }

  fs::path dest() const { return data_dir() / "backups"; }
  fs::path session_path() const { return data_dir() / "session_state.json"; }
  // Gives the path as a complete JSON string, quotes and escapes included, so callers splice it
  // into raw argument text without adding quotes of their own.
  static std::string q(const fs::path& p) { return ordered_json(p.string()).dump(); }
  // The expected creation time is the fixture's clock, which is also the time stamped on backups
  // made here. The restore compares the two, so a test of the mismatch has to build its own
  // arguments.
  std::string restore_args(const fs::path& folder) const {
    return R"({"backupDir":)" + q(folder) + R"(,"expectedCreatedAt":)" + std::to_string(kSecs) +
           R"(,"currentFrontendPreferences":{}})";
  }

  // A running night: the session file held by the autosave's state, a singer in the line, a
  // real watcher on a library folder, and a backup of it all with a session the show can read.
  std::shared_ptr<app::SessionFileState> start_night() {
    auto session = std::make_shared<app::SessionFileState>(session_path());
    states().manage(session);
    // The order matters from here on: the singer goes in before the show is copied, and the
    // session file is written before the backup, so the backup holds a session with Alice in it.
    add_singer("Alice");
    show::PersistedShowState saved;
    saved.show = *show().lock();
    // The stream is a temporary, so the file is flushed and closed when this statement ends,
    // before the backup below reads it.
    std::ofstream(session_path(), std::ios::binary) << show::serialize_session(saved);
    const fs::path library = data_dir() / "library";
    fs::create_directories(library);
    auto started = library::start_watching_library(events_, db_path(), library);
    EXPECT_TRUE(started) << (started ? "" : started.error());
    // A failed EXPECT does not leave the function, so this check keeps the error case from being
    // dereferenced.
    if (started) {
      auto w = watcher().lock();
      w->watcher = std::move(*started);
      w->library_path = library;
    }
    ok("backup_data", R"({"destDir":)" + q(dest()) + "}");
    return session;
  }
  // The folder name is built from the clock in seconds, here `orvella-backup-1800000000`. It names
  // the first backup of a test; where several are made at the same clock time, take the path from
  // the command's answer instead.
  fs::path backup_folder() const { return dest() / ("orvella-backup-" + std::to_string(kSecs)); }
  bool watching() { return watcher().lock()->watcher != nullptr; }
};

TEST_F(BackupCommands, BackupDataAnswersTheFolderOrRefuses) {
  EXPECT_EQ(ok("backup_data", R"({"destDir":)" + q(dest()) +
                                  R"(,"frontendPreferences":{"app-theme":"neon","x":"y"}})"),
            "Backed up to " + (dest() / ("orvella-backup-" + std::to_string(kSecs))).string());
  // Two refusals of different kinds: a destination that does not exist, and a preference whose
  // value is the number 1 where a string is required. The second names the argument, the command
  // and the type it found.
  EXPECT_EQ(error("backup_data",
                  R"({"destDir":)" + q(data_dir() / "nope") + R"(,"frontendPreferences":{}})"),
            "Not a folder: " + (data_dir() / "nope").string());
  EXPECT_EQ(error("backup_data",
                  R"({"destDir":)" + q(dest()) + R"(,"frontendPreferences":{"app-theme":1}})"),
            "invalid args `frontendPreferences` for command `backup_data`: invalid type: "
            "integer `1`, expected a string");
  // Absent or null, the preferences are none: the backup keeps an empty preferences file.
  for (const std::string& args :
       {R"({"destDir":)" + q(dest()) + "}",
        R"({"destDir":)" + q(dest()) + R"(,"frontendPreferences":null})"}) {
    const std::string answer = ok("backup_data", args);
    ASSERT_TRUE(answer.starts_with("Backed up to ")) << answer;
    // "Backed up to " is 13 characters long, so the rest is the folder. It is read from the answer
    // because the clock stands still between these backups and the name can't be assumed.
    const fs::path folder = answer.substr(13);
    ASSERT_TRUE(backup::read_backup_manifest(folder));
    std::ifstream in(folder / "frontend_preferences.json");
    const std::string prefs((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(prefs, "{\n  \"format_version\": 1,\n  \"values\": {}\n}");
  }
}

TEST_F(BackupCommands, AutomaticBackupAndInspection) {
  const std::string args = R"({"destDir":)" + q(dest()) +
                           R"(,"intervalHours":24,"retention":3,"frontendPreferences":{}})";
  const fs::path folder = dest() / ("orvella-backup-" + std::to_string(kSecs));
  EXPECT_EQ(ok("run_automatic_backup", args),
            ordered_json(
                {{"created", true}, {"message", "Automatic backup saved to " + folder.string()}}));
  // The same arguments at the same clock time: no hours have passed since the first backup, fewer
  // than the 24 of the interval, so nothing is created and the command still answers normally.
  EXPECT_EQ(ok("run_automatic_backup", args),
            ordered_json({{"created", false}, {"message", "Automatic backup is up to date."}}));

  const ordered_json inspection = ok("inspect_backup_cmd", R"({"backupDir":)" + q(folder) + "}");
  // Comparing the dumped text checks the order of the fields as well as their values.
  EXPECT_EQ(inspection.dump(), json::write(*backup::read_backup_manifest(folder)));
  // The catalog was only initialised and no session file exists in this test, hence zero songs and
  // no session.
  EXPECT_EQ(inspection["song_count"], 0);
  EXPECT_EQ(inspection["has_session"], false);
  EXPECT_TRUE(error("inspect_backup_cmd", R"({"backupDir":)" + q(dest()) + "}")
                  .starts_with("No manifest found in " + dest().string()));
}

TEST_F(BackupCommands, RestoreReleasesTheDatabaseStopsTheWatcherAndHoldsTheSessionFile) {
  auto session = std::make_shared<app::SessionFileState>(data_dir() / "session_state.json");
  states().manage(session);
  ok("backup_data", R"({"destDir":)" + q(dest()) + R"(,"frontendPreferences":{"app-theme":"a"}})");
  const fs::path folder = backup_folder();
  const fs::path library = data_dir() / "library";
  fs::create_directories(library);
  bool stub_alive = false;
  {
    // Gives the shared state an open connection, so that the test can see the restore command let
    // go of it.
    auto state = db().lock();
    state->connection.emplace(*catalog::open_connection(db_path()));
  }
  {
    auto w = watcher().lock();
    w->watcher = std::make_unique<StubWatcher>(stub_alive);
    w->library_path = library;
  }

  // Creation time 1 against the backup's 1800000000: the folder is a good backup, but not the one
  // that was confirmed.
  const std::string mismatch =
      R"({"backupDir":)" + q(folder) + R"(,"expectedCreatedAt":1,"currentFrontendPreferences":{}})";
  EXPECT_EQ(error("restore_backup_cmd", mismatch),
            "This backup doesn't match the one you confirmed \u2014 re-open the restore dialog "
            "and confirm again");
  // Nothing staged: the show keeps saving and a new watcher runs on the same folder.
  EXPECT_FALSE(session->writes_suspended());
  // The stub is gone and yet a watcher is present, so the attempt stopped the old one and started
  // another. The connection, in contrast, stays released after the refusal.
  EXPECT_FALSE(stub_alive);
  EXPECT_TRUE(watching());
  EXPECT_FALSE(db().lock()->connection.has_value());
  EXPECT_EQ(watcher().lock()->library_path, library);

  const ordered_json r = ok("restore_backup_cmd", restore_args(folder));
  // The expected text is parsed and dumped again so that both sides are formatted alike. Only the
  // catalog is listed as restored, since the backup was made without a session file, and the
  // preferences are those of the backup (`app-theme` is `a`), not the empty ones sent with the
  // request.
  EXPECT_EQ(r.dump(), ordered_json::parse(R"({"snapshot_dir":)" +
                                          q(data_dir() / "pre-restore" /
                                            ("orvella-backup-" + std::to_string(kSecs))) +
                                          R"(,"restored_files":["karaoke_catalog.db"],)"
                                          R"("frontend_preferences":{"app-theme":"a"},)"
                                          R"("message":"The backup is put in place when )"
                                          R"(Orvella restarts; until then the show and the )"
                                          R"(catalog can't be changed."})")
                          .dump());
  EXPECT_TRUE(backup::restore_pending(db_path()));
  EXPECT_TRUE(session->writes_suspended());
  EXPECT_FALSE(watching()) << "the catalog it would write is replaced at the restart";
  // A failed second attempt keeps the hold: a restore still waits for the next start.
  EXPECT_TRUE(error("restore_backup_cmd", mismatch).starts_with("This backup doesn't match"));
  EXPECT_TRUE(session->writes_suspended());
  EXPECT_FALSE(watching());
}

// Backups whose checksums match but that would not come back whole: each is refused, and the
// night goes on as before the attempt, its show unchanged and saved, the watcher running.
TEST_F(BackupCommands, EachBadBackupIsRefusedAndTheNightGoesOn) {
  auto session = start_night();
  // The copy is a readable session document, so the link case below is refused for being a link
  // and not for what it points to.
  const fs::path elsewhere = data_dir() / "elsewhere.json";
  fs::copy_file(session_path(), elsewhere);
  const std::string session_bytes = damage::bytes_of(session_path());

  // One way to damage a backup and the start of the refusal it must get. Only the start is
  // compared, because some refusals go on with a cause in parentheses. The damage functions may
  // capture the test's locals by reference, as they run only inside this test.
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> damage;
    std::string refusal_start;
  };
  const std::vector<Case> cases = {
      {"garbage after the session document",
       [&](const fs::path& b) {
         damage::replace_entry(b, "session_state.json", session_bytes + " trailing");
       },
       "The backup's session file can't be read \u2014 refusing to restore it ("},
      {"the session a link to a file elsewhere",
       [&](const fs::path& b) { damage::link_entry(b, "session_state.json", elsewhere); },
       "Backup file session_state.json is a symbolic link, not a regular file \u2014 the backup "
       "is damaged or was modified"},
      {"a catalog damaged inside", [](const fs::path& b) { damage::damage_catalog_inside(b); },
       "The backup's catalog database is damaged \u2014 refusing to restore it ("},
      {"a truncated catalog", [](const fs::path& b) { damage::truncate_catalog(b); },
       "The backup's catalog database is damaged \u2014 refusing to restore it ("},
  };
  // Taken after `start_night`, so it includes Alice; a refused restore that replaced or emptied
  // the show would differ from it.
  const show::LineShow before = *show().lock();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    const fs::path copy = dest() / ("damaged-" + std::to_string(i));
    // Each case damages its own copy, so faults do not add up and the original backup stays whole.
    // The copied manifest keeps its creation time, which is why `restore_args` still matches
    // although the folder has another name.
    fs::copy(backup_folder(), copy, fs::copy_options::recursive);
    cases[i].damage(copy);
    const std::string refusal = error("restore_backup_cmd", restore_args(copy));
    EXPECT_TRUE(refusal.starts_with(cases[i].refusal_start)) << refusal;
    EXPECT_FALSE(backup::restore_pending(db_path()));
    EXPECT_EQ(*show().lock(), before);
    EXPECT_FALSE(session->writes_suspended());
    EXPECT_TRUE(watching());
  }
  // The show still takes changes.
  EXPECT_TRUE(ok("add_singer", R"({"name":"Bea"})").is_string());
}

// Between a restore and the restart that applies it, the console reads the show but cannot
// change it: a change would be dropped with the show it was made to.
TEST_F(BackupCommands, AfterARestoreTheShowIsHeldUntilTheRestart) {
  auto session = start_night();
  ok("restore_backup_cmd", restore_args(backup_folder()));
  // Copied after the restore was accepted and before the two attempted changes, so the comparison
  // below covers just those attempts.
  const show::LineShow before = *show().lock();
  EXPECT_EQ(error("add_singer", R"({"name":"Bea"})"), app::kShowHeldText);
  const Uuid alice = id_of("Alice");
  EXPECT_EQ(error("rename_singer", R"({"singerId":")" + alice.str() + R"(","newName":"Al"})"),
            app::kShowHeldText);
  EXPECT_EQ(*show().lock(), before);
  // Reading goes on, and so does everything that does not change the show.
  EXPECT_EQ(ok("get_singers").size(), 1u);
  EXPECT_TRUE(ok("backup_data", R"({"destDir":)" + q(dest()) + "}").is_string());
}

TEST_F(BackupCommands, PreShowCheckReadsTheLiveShow) {
  {
    // Sets the live show directly under its lock. The spaces around the name are deliberate: the
    // check's detail must read "Marla." without them.
    auto s = show().lock();
    s->kj_name = " Marla ";
    s->duplicate_policy = rotation::DuplicatePolicy::cooldown(90);
    s->blocked_songs["k"] = "A - B";
  }
  connect_links(false, true);
  // The extra field `other` must be tolerated, while a missing `rotationWindowOpen` is refused at
  // the end of this test.
  const ordered_json rows =
      ok("run_preshow_check", R"({"frontend":{"acceptingRequests":true,)"
                              R"("lyricsWindowOpen":true,"rotationWindowOpen":false,)"
                              R"("selectedGig":"Friday","other":1}})");
  // The ids are kept in a vector because the order of the rows is part of the expected answer; the
  // map is only for looking up a row's detail by its id.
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
