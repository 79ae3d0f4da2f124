// Start-up end to end in a temporary data folder: where the files go, what moves in from older
// installations, what the saved show becomes, and which states commands then find.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/catalog_startup.hpp"
#include "app/startup_harness.hpp"
#include "catalog/dj_stores.hpp"
#include "catalog/host_tables.hpp"
#include "catalog/init.hpp"
#include "server/local_server.hpp"
#include "show/session_document.hpp"
#include "support/wait.hpp"

namespace orv::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::mode_of;
using testing::read_text;
using testing::StartedApp;
using testing::TempHome;
using testing::write_text;

// The log and index names are built from this by appending -wal and -shm, the suffixes SQLite
// itself uses, so a change here carries over to all three files.
constexpr const char* kDb = "karaoke_catalog.db";

// Asks about the name itself without following a link, so a dangling symlink counts as present.
// The error code keeps a failed lookup from throwing, and a failure other than "not found" also
// counts as present.
bool present(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found;
}

// A catalog whose only committed change still sits in its write-ahead log: copied beside its
// -wal and -shm while the writer holds it open, as a crash would leave it.
void make_catalog_with_wal(const fs::path& dir, const fs::path& scratch) {
  // Only the scratch folder is created here; dir must exist already, because copy_file makes no
  // parent folders. The scratch folder must also be new for each call, since CREATE TABLE would
  // throw on a catalog left there earlier.
  fs::create_directories(scratch);
  SQLite::Database db((scratch / kDb).string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  db.exec("PRAGMA journal_mode=WAL");
  // Zero switches off SQLite's automatic checkpoints, so the table and its row are not written
  // back to the main file before the copies are taken.
  db.exec("PRAGMA wal_autocheckpoint=0");
  db.exec("CREATE TABLE marker (x TEXT)");
  db.exec("INSERT INTO marker VALUES ('kept in the log')");
  // The empty suffix is the catalog itself. The copies have to be made while db is open: closing
  // the last connection would checkpoint the log into the catalog and delete the log, leaving
  // nothing to test.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const std::string name = std::string(kDb) + suffix;
    fs::copy_file(scratch / name, dir / name, fs::copy_options::overwrite_existing);
  }
}

// Gives an empty string when the table has no row. If the log was lost, the table itself is
// missing, since it was created in the log too; preparing the query then throws and the test fails
// that way.
std::string marker_in(const fs::path& db_path) {
  SQLite::Database db(db_path.string(), SQLite::OPEN_READONLY);
  SQLite::Statement st(db, "SELECT x FROM marker");
  return st.executeStep() ? st.getColumn(0).getString() : "";
}

TEST(Startup, FreshStartRegistersIdleStatesInPrivateFiles) {
  TempHome home;
  StartedApp app(home);
  app.start();

  // Nothing was in the data folder beforehand, so these checks cover the paths start-up chooses by
  // itself, and the modes below cover what it creates: folder and catalog are open to their owner
  // alone.
  EXPECT_EQ(app.app().paths().db_path, home.data() / kDb);
  EXPECT_EQ(app.app().paths().session_path, home.data() / "session_state.json");
  EXPECT_EQ(mode_of(home.data()), 0700u);
  EXPECT_EQ(mode_of(home.data() / kDb), 0600u);

  // try_get answers null for a state nobody registered. The first five are only checked for being
  // there; the ones after them are dereferenced at once because their idle contents matter.
  States& s = app.states();
  ASSERT_NE(s.try_get<ReservedNamesState>(), nullptr);
  ASSERT_NE(s.try_get<ActiveGigState>(), nullptr);
  ASSERT_NE(s.try_get<LocalServerStateCell>(), nullptr);
  ASSERT_NE(s.try_get<SessionGenerationState>(), nullptr);
  ASSERT_NE(s.try_get<SessionFileState>(), nullptr);
  EXPECT_EQ(*s.try_get<LineShowState>()->lock(), show::new_line_show());
  EXPECT_TRUE(s.try_get<SongFilesState>()->lock()->empty());
  EXPECT_TRUE(s.try_get<PendingRequestsState>()->lock()->empty());
  EXPECT_FALSE(s.try_get<ResumableTurnState>()->lock()->has_value());
  {
    // The braces end this lock before the next check; the same goes for the watcher block below.
    auto db = s.try_get<DbStateCell>()->lock();
    EXPECT_EQ(db->db_path, home.data() / kDb);
    EXPECT_FALSE(db->connection.has_value()) << "the host connection opens on first use";
  }
  {
    auto watcher = s.try_get<LibraryWatcherStateCell>()->lock();
    EXPECT_EQ(watcher->watcher, nullptr);
    EXPECT_FALSE(watcher->library_path.has_value());
  }
  // The threads and the registry share one show.
  EXPECT_EQ(s.shared<LineShowState>(), app.app().states().show);

  EXPECT_EQ(app.call("take_session_recovery_note").value, nullptr);
  // A second, read-only connection sees only what start-up has committed to the file. The flag is
  // "1" although there was no break music to merge, so a fresh installation is also marked as
  // done.
  SQLite::Database db((home.data() / kDb).string(), SQLite::OPEN_READONLY);
  auto flag = catalog::read_app_setting(db, kBreakPlaylistUnifiedKey);
  ASSERT_TRUE(flag.has_value()) << flag.error();
  EXPECT_EQ(*flag, std::optional<std::string>("1"));
}

TEST(Startup, CommandBeforeItsStateExistsAnswersTheStateText) {
  TempHome home;
  StartedApp app(home);
  // The harness allows a call before start(), when the commands exist but their states do not. The
  // answer is an ordinary refusal that names the missing state and the command, not a crash.
  auto answer = app.call("get_app_setting", R"({"key":"dj_profiles"})");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, state_not_managed_text("dbState", "get_app_setting"));
  answer = app.call("take_session_recovery_note");
  EXPECT_EQ(answer.value, state_not_managed_text("note", "take_session_recovery_note"));

  app.start();
  // The same command with the same arguments succeeds once start() has registered the states, so
  // the refusal above came from the timing alone.
  EXPECT_TRUE(app.call("get_app_setting", R"({"key":"dj_profiles"})").ok);
}

// A value a command refuses comes back cut to its first 80 characters, however long it was.
TEST(Startup, ARefusedValueIsEchoedCutToAReadableLength) {
  TempHome home;
  StartedApp app(home);
  app.start();
  // The length does double duty: it is far past the 80 characters kept, and as a path it exceeds
  // what the file system accepts, which is why the two deck commands at the end of the table
  // expect "File name too long".
  const std::string huge(100000, 'v');
  // The ellipsis comes on top of the 80 characters, so the echoed value has 81 characters, or 83
  // bytes in UTF-8.
  const std::string cut = std::string(80, 'v') + "\u2026";
  // Each row pairs a command with its whole refusal, so the text around the cut value is pinned as
  // well. The value sits in different places: a plain argument, an array element, or a path that
  // is refused for being relative, missing or too long.
  const struct {
    const char* command;
    std::string args;
    std::string refusal;
  } cases[] = {
      {"dj_set_eq", R"({"deck":0,"band":")" + huge + R"(","gainDb":0})", "unknown EQ band: " + cut},
      {"dj_set_crossfader_curve", R"({"curve":")" + huge + R"("})",
       "unknown crossfader curve: " + cut},
      {"set_join_policy", R"({"policy":")" + huge + R"("})", "Unknown join policy: " + cut},
      {"set_duplicate_policy", R"({"mode":")" + huge + R"("})",
       "Unknown duplicate policy mode: " + cut},
      {"set_current_song_extras", R"({"extraNames":[")" + huge + R"("]})",
       "Singer not found: " + cut},
      {"quarantine_files_cmd", R"({"relPaths":[],"reason":")" + huge + R"("})",
       "Unknown quarantine reason: " + cut},
      {"add_song_request",
       R"({"singerName":"Ann","songTitle":"T","songArtist":"A","songFilepath":")" + huge + R"("})",
       "Song file path is relative (" + cut +
           ") but no karaoke library folder is selected. Browse/scan the library folder again."},
      {"get_app_setting", R"({"key":")" + huge + R"("})", "unknown app setting: " + cut},
      {"scan_library_cmd", R"({"libraryPath":")" + huge + R"("})",
       "Library path is not a directory: " + cut},
      {"relink_library_root", R"({"newRoot":")" + huge + R"("})", "Not a reachable folder: " + cut},
      {"inspect_backup_cmd", R"({"backupDir":")" + huge + R"("})",
       "No manifest found in " + cut +
           " \u2014 this doesn't look like an Orvella backup (backups made before v1.14 have no "
           "manifest; make a fresh one from Settings \u2192 Session & Data)"},
      {"backup_data", R"({"destDir":")" + huge + R"("})",
       "Refusing to write to " + cut + ": it is a relative path; give the full path of the folder"},
      {"export_history_csv", R"({"destPath":")" + huge + R"("})",
       "Refusing to write to " + cut + ": it is a relative path; give the full path of the file"},
      {"import_history_file", R"({"filePath":")" + huge + R"("})", "File not found: " + cut},
      {"import_history_folder", R"({"dirPath":")" + huge + R"("})", "Folder not found: " + cut},
      {"dj_load_track", R"({"deck":0,"filepath":")" + huge + R"("})",
       "cannot stat " + cut + ": File name too long"},
      {"dj_read_audio_file", R"({"path":")" + huge + R"("})",
       "cannot read " + cut + ": File name too long"},
  };
  // One started app serves all rows. That works because each call is expected to be refused, so no
  // row relies on what an earlier one did.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const shell::Answer a = app.call(c.command, c.args);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, nlohmann::ordered_json(c.refusal));
  }
}

// In each case moved and stayed together make up in_work: every file from the working directory
// has to end in exactly one of the two lists. A name in in_data that also stands in in_work is a
// collision at the destination.
struct LegacyCase {
  const char* what;
  std::vector<std::string> in_work;  // names in the working directory before start
  std::vector<std::string> in_data;  // names already in the data folder
  std::vector<std::string> moved;    // names that end up in the data folder only
  std::vector<std::string> stayed;   // names still in the working directory
};

// Two rules are at work. The catalog, its log and its index move as one group, and only when the
// catalog is there to lead them and nothing in the data folder is in the way; the session file
// moves independently of that group.
TEST(Startup, LegacyFilesMoveIntoTheDataFolder) {
  const std::string db = kDb, wal = db + "-wal", shm = db + "-shm", session = "session_state.json";
  const LegacyCase cases[] = {
      {"the catalog with its companions, and the session",
       {db, wal, shm, session},
       {},
       {db, wal, shm, session},
       {}},
      {"a catalog there already: only the session moves",
       {db, wal, shm, session},
       {db},
       {session},
       {db, wal, shm}},
      {"a log without its catalog stays", {wal}, {}, {}, {wal}},
      {"a companion that cannot follow keeps the three together",
       {db, wal, shm},
       {wal},
       {},
       {db, wal, shm}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempHome home;
    fs::create_directories(home.data());
    // The files already in the data folder get a text of their own, standing for data that the
    // move must not overwrite.
    for (const auto& name : c.in_data) write_text(home.data() / name, "not ours");
    // Every case that lists the catalog gets a real one, because the row in its log is the
    // evidence checked later. The case with a lone log needs no database and gets plain text.
    const bool real_catalog = std::find(c.in_work.begin(), c.in_work.end(), db) != c.in_work.end();
    if (real_catalog) make_catalog_with_wal(home.work(), home.root() / "scratch");
    for (const auto& name : c.in_work) {
      // make_catalog_with_wal has already written the catalog, log and index; overwriting one with
      // text would destroy the marker row. What remains to write is the session, or the log that
      // has no catalog.
      if (present(home.work() / name)) continue;
      // The session has to be a valid one. Start-up renames a session it cannot read, and the
      // check for session_state.json in the data folder would then fail although the move had
      // worked.
      write_text(home.work() / name, name == session ? show::serialize_session({}) : "legacy");
    }
    ::testing::internal::CaptureStderr();
    StartedApp app(home);
    app.start();
    const std::string err = ::testing::internal::GetCapturedStderr();

    // The catalog's log and index vanish once SQLite has checkpointed the moved catalog, so
    // their move shows as the row they carried, read from the data folder.
    for (const auto& name : c.moved) {
      if (name == db || name == session) {
        EXPECT_TRUE(present(home.data() / name)) << name;
      }
      // This holds for the log and index too: wherever their contents ended up, none of the moved
      // names may remain at the old place.
      EXPECT_FALSE(present(home.work() / name)) << name;
    }
    for (const auto& name : c.stayed) EXPECT_TRUE(present(home.work() / name)) << name;
    if (!c.moved.empty()) {
      EXPECT_NE(err.find("Migrated "), std::string::npos) << err;
    }
    // Reading the row proves that the log travelled with the catalog; a catalog moved alone would
    // open without the marker table.
    if (std::find(c.moved.begin(), c.moved.end(), db) != c.moved.end()) {
      EXPECT_EQ(marker_in(home.data() / db), "kept in the log");
    }
    // Selects only the last case, where a foreign log blocks the way. The messages must tell of
    // the failed move and of the files going back, and the row must be readable in the working
    // directory, which takes the catalog beside its own log again.
    if (real_catalog && c.in_data.size() == 1 && c.in_data[0] == wal) {
      EXPECT_NE(err.find("Could not migrate"), std::string::npos) << err;
      EXPECT_NE(err.find("back to"), std::string::npos) << err;
      EXPECT_EQ(marker_in(home.work() / db), "kept in the log");
    }
  }
}

TEST(Startup, WithoutADataFolderFilesLiveInTheWorkingDirectory) {
  TempHome home;
  // A regular file in the place of the data home makes it impossible to create a folder beneath
  // it, and this holds even for a test run as root, which a permission bit would not stop.
  write_text(home.root() / "plain-file", "x");
  ::setenv("XDG_DATA_HOME", (home.root() / "plain-file").c_str(), 1);
  show::PersistedShowState saved;
  saved.schema_version = 3;
  saved.show.kj_name = "From the working directory";
  // The session is put in the working directory before start-up, so finding its name in the show
  // later proves that the fallback also reads from there and does not merely write there.
  write_text(home.work() / "session_state.json", show::serialize_session(saved));

  StartedApp app(home);
  ::testing::internal::CaptureStderr();
  // The data folder is resolved while the options are built, so the warning appears here and not
  // in start(). That is why the capture encloses this call alone.
  SetupOptions o = app.options();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(o.data_dir.has_value());
  EXPECT_NE(err.find("falling back to working-directory state files"), std::string::npos) << err;
  // The options inspected above are handed on as they are, with data_dir still empty, so start-up
  // runs on exactly the result that was checked.
  app.start(std::move(o));

  EXPECT_EQ(app.app().paths().db_path, home.work() / kDb);
  EXPECT_EQ(app.app().paths().upload_queue_path, home.work() / "nb_upload_queue.json");
  EXPECT_TRUE(fs::is_regular_file(home.work() / kDb));
  EXPECT_EQ(app.app().states().show->lock()->kj_name, "From the working directory");
}

TEST(Startup, AnAcceptedSessionComesBack) {
  TempHome home;
  fs::create_directories(home.data());
  show::PersistedShowState saved;
  // Version 2 is one below the version 3 this build writes, so the test also shows that an older
  // session is accepted and not set aside.
  saved.schema_version = 2;
  saved.show.kj_name = "Marla";
  // A value other than zero is needed here: the restored show must have 0, which shows that
  // running applause does not carry over into a new start.
  saved.show.current_applause = 7;
  saved.song_files["k1"] = show::SongFileInfo{"/songs/a.zip", "Glass Harbor", "Marla Venn"};
  // One deck is filled and one is empty, so a mix-up of the two, or an empty deck turned into an
  // empty path, would show in the comparisons below.
  saved.deck_paths = {std::string("/music/a.mp3"), std::nullopt};
  write_text(home.data() / "session_state.json", show::serialize_session(saved));

  StartedApp app(home);
  app.start();
  const AppStates& s = app.app().states();
  EXPECT_EQ(s.show->lock()->kj_name, "Marla");
  EXPECT_EQ(s.show->lock()->current_applause, 0u);
  EXPECT_EQ(s.song_files->lock()->at("k1").title, "Glass Harbor");
  EXPECT_EQ(*s.decks->loaded.lock(), saved.deck_paths);
  // The restored paths are kept apart from the loaded ones and are wrapped in an optional, so a
  // start that restored a session can be told from one that did not.
  EXPECT_EQ(*s.decks->restored.lock(), std::optional<show::DeckPaths>(saved.deck_paths));
  EXPECT_EQ(app.call("take_session_recovery_note").value, nullptr);
  // An accepted session stays where it was; only a refused one is renamed.
  EXPECT_TRUE(fs::exists(home.data() / "session_state.json"));
}

TEST(Startup, ARefusedSessionIsSetAsideWithANoteGivenOnce) {
  struct Case {
    std::string text;
    const char* reason;
  };
  // The newer session is made from a valid one by changing the version number alone, so the
  // refusal can only come from the version and not from a damaged document.
  std::string newer = show::serialize_session(show::PersistedShowState{});
  const std::string current = "\"schema_version\":3";
  // Without this guard a change in the way the version is written would make find return npos, and
  // replace would throw out_of_range instead of giving a readable failure.
  ASSERT_NE(newer.find(current), std::string::npos) << newer;
  newer.replace(newer.find(current), current.size(), "\"schema_version\":9");
  const Case cases[] = {
      {"{not json", "Your previous session file was unreadable."},
      {newer,
       "Your previous session was saved by a newer version of Orvella (schema 9, this build "
       "understands 3)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TempHome home;
    fs::create_directories(home.data());
    write_text(home.data() / "session_state.json", c.text);
    ManualClock clock(SysTime{std::chrono::seconds(1700000000)});  // 2023-11-14 22:13:20 UTC

    StartedApp app(home);
    SetupOptions o = app.options();
    // The options hold a plain pointer, so the clock is declared before the app and is destroyed
    // after it. With the time fixed, the name of the file set aside is known in advance:
    // 1700000000 becomes 20231114-221320.
    o.clock = &clock;
    app.start(std::move(o));

    const fs::path aside = home.data() / "session_state.corrupt-20231114-221320.json";
    // The old file is renamed with its text unchanged, so the user still has everything that was
    // in it, even when it could not be parsed.
    EXPECT_EQ(read_text(aside), c.text);
    EXPECT_FALSE(fs::exists(home.data() / "session_state.json"));
    EXPECT_EQ(*app.app().states().show->lock(), show::new_line_show());
    auto note = app.call("take_session_recovery_note");
    EXPECT_TRUE(note.ok);
    EXPECT_EQ(note.value, std::string(c.reason) +
                              " Your last show could not be restored — the old file was saved "
                              "as " +
                              aside.string() + " and a fresh show started.");
    // Taking the note clears it, so a second window or a reload gets null and the message is not
    // shown twice.
    EXPECT_EQ(app.call("take_session_recovery_note").value, nullptr);
  }
}

catalog::DeckTrack track(const char* path) {
  return {path, "Artist", path, "mp3"};
}

// Keeps the order of the tracks, so comparing the result checks the order of a playlist as well as
// its contents.
std::vector<std::string> paths_of(const std::vector<catalog::DeckTrack>& tracks) {
  std::vector<std::string> out;
  for (const auto& t : tracks) out.push_back(t.filepath);
  return out;
}

// Deck A holds A1, A2; the legacy table L1, A2; deck B B1, L1.
void seed_break_music(catalog::Connection& db) {
  // A failed ASSERT in a helper leaves only the helper; the calling test would go on with a partly
  // filled catalog and fail again further down.
  ASSERT_TRUE(catalog::init_catalog_db(db).has_value());
  ASSERT_TRUE(catalog::ensure_app_settings_table(db).has_value());
  ASSERT_TRUE(catalog::save_deck_playlist(db, 0, {track("A1"), track("A2")}).has_value());
  ASSERT_TRUE(catalog::save_deck_playlist(db, 1, {track("B1"), track("L1")}).has_value());
  // The rows are inserted against their sort_order: A2 comes first with 2, then L1 with 1. A merge
  // that read them in insertion order instead of by sort_order would go through A2 before L1.
  db.exec(
      "INSERT INTO break_tracks (filepath, artist, title, format, sort_order) VALUES "
      "('A2', 'x', 'A2', 'mp3', 2), ('L1', 'x', 'L1', 'mp3', 1)");
}

TEST(Startup, BreakMusicIsUnifiedIntoDeckAOnce) {
  TempHome home;
  fs::create_directories(home.data());
  {
    auto db = catalog::open_connection(home.data() / kDb);
    ASSERT_TRUE(db.has_value());
    seed_break_music(*db);
  }
  // Both runs use the same data folder. The first merges and sets the flag; the second finds the
  // flag and must neither report a merge nor append anything. Each app is destroyed at the end of
  // its pass, before the next one starts.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    ::testing::internal::CaptureStderr();
    StartedApp app(home);
    app.start();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("merged 2 legacy track(s) into the Lullmix playlist") != std::string::npos,
              run == 0)
        << err;
    auto db = catalog::open_connection(home.data() / kDb);
    ASSERT_TRUE(db.has_value());
    // Deck A starts with A1, A2. From the legacy table L1 is appended and A2 skipped as a
    // duplicate; from deck B B1 is appended and L1 skipped, having just been added. That makes the
    // 2 tracks of the message.
    EXPECT_EQ(paths_of(*catalog::load_deck_playlist(*db, 0)),
              (std::vector<std::string>{"A1", "A2", "L1", "B1"}));
    // Deck B is copied from, not emptied: its own playlist is the same after both runs.
    EXPECT_EQ(paths_of(*catalog::load_deck_playlist(*db, 1)),
              (std::vector<std::string>{"B1", "L1"}));
  }
}

TEST(Startup, OnlyAFlagOfExactlyOneMarksTheUnificationDone) {
  struct Case {
    const char* flag;
    std::size_t added;
  };
  // Anything but the exact text "1" counts as not done, even "1" with a trailing space. The merge
  // then runs and adds the same two tracks, L1 and B1.
  for (const Case& c : {Case{"1", 0}, Case{"true", 2}, Case{"1 ", 2}}) {
    SCOPED_TRACE(c.flag);
    TempHome home;
    // No app is started here. The unification is called directly on a connection, so the number it
    // returns can be checked without reading it from a log line.
    auto db = catalog::open_connection(home.root() / kDb);
    ASSERT_TRUE(db.has_value());
    seed_break_music(*db);
    ASSERT_TRUE(catalog::write_app_setting(*db, kBreakPlaylistUnifiedKey, c.flag).has_value());
    auto added = unify_break_playlist(*db);
    ASSERT_TRUE(added.has_value()) << added.error();
    EXPECT_EQ(*added, c.added);
    // After a merge the odd value is replaced by "1", so the next start skips the work; a flag
    // that was already "1" stays as it is.
    EXPECT_EQ(*catalog::read_app_setting(*db, kBreakPlaylistUnifiedKey),
              std::optional<std::string>(c.added ? "1" : c.flag));
  }
}

TEST(Startup, TheSavedLibraryFolderIsWatchedOrReportedMissing) {
  struct Case {
    const char* what;
    bool make_folder;
    bool make_file;
  };
  const Case cases[] = {
      {"an existing folder is watched", true, false},
      {"a deleted folder is reported", false, false},
      {"a regular file is reported", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempHome home;
    fs::create_directories(home.data());
    const fs::path folder = home.root() / "karaoke";
    if (c.make_folder) fs::create_directories(folder);
    // A file under the folder's name exists but cannot be watched as a library, so a check for
    // mere existence at start-up would wrongly pass this case.
    if (c.make_file) write_text(folder, "not a folder");
    {
      // The braces close this connection before the app opens the same catalog.
      auto db = catalog::open_connection(home.data() / kDb);
      ASSERT_TRUE(db.has_value());
      ASSERT_TRUE(catalog::init_catalog_db(*db).has_value());
      ASSERT_TRUE(catalog::ensure_app_settings_table(*db).has_value());
      ASSERT_TRUE(catalog::write_app_setting(*db, "library_path", folder.string()).has_value());
    }
    ::testing::internal::CaptureStderr();
    StartedApp app(home);
    app.start();
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The folder is named at once; its watcher comes from a walk of the folder after start-up.
    EXPECT_EQ(app.app().states().library_watcher->lock()->library_path,
              std::optional<fs::path>(folder));
    // The result of the wait is not looked at: if the watcher never comes, the comparison below
    // fails and names the case.
    if (c.make_folder) {
      orv::testing::wait_until(
          [&] { return app.app().states().library_watcher->lock()->watcher != nullptr; }, 10s,
          10ms);
    }
    {
      auto state = app.app().states().library_watcher->lock();
      EXPECT_EQ(state->library_path, std::optional<fs::path>(folder));
      EXPECT_EQ(state->watcher != nullptr, c.make_folder);
    }
    // The capture ended as soon as start() returned, so this failure has to be reported during
    // start-up itself, unlike the notice to the windows, which follows later.
    EXPECT_EQ(err.find("Failed to auto-start library watcher for " + folder.string()) !=
                  std::string::npos,
              !c.make_folder)
        << err;
    // The notice comes a little after start-up (50 ms here).
    std::vector<RecordingEventSink::Event> notices;
    if (!c.make_folder) {
      orv::testing::wait_until(
          [&] {
            // A pass that finds nothing adds nothing, and the first pass that finds something ends
            // the wait, so no event is collected twice and the count of exactly one below is
            // meaningful.
            for (auto& e : app.events().events()) {
              if (e.name == "library-root-missing") notices.push_back(e);
            }
            return !notices.empty();
          },
          2s, 20ms);
    }
    if (c.make_folder) {
      // A job of its own, started after start-up with twice the notice's delay, has run: a
      // notice start-up had scheduled would have come before it.
      std::atomic<bool> later_job_ran{false};
      // The job runs apart from this thread, hence the atomic flag. Waiting for a later job gives
      // a definite moment at which the absence of a notice can be judged, instead of a guess with
      // a sleep.
      app.app().threads().start_delayed(100ms, [&later_job_ran] { later_job_ran = true; });
      orv::testing::wait_until([&] { return later_job_ran.load(); }, 10s, 20ms);
      ASSERT_TRUE(later_job_ran);
      for (auto& e : app.events().events()) EXPECT_NE(e.name, "library-root-missing");
    } else {
      ASSERT_EQ(notices.size(), 1u);
      EXPECT_EQ(notices[0].payload, folder.string());
    }
  }
}

TEST(Startup, EveryChangeOfTheLineIsAnnouncedToTheWindows) {
  TempHome home;
  StartedApp app(home);
  app.start();
  // take() empties the record, so each call counts only the announcements since the previous call.
  // No window is named, which addresses the event to all of them, and the null payload means a
  // window has to fetch the line itself.
  const auto changes = [&app] {
    int n = 0;
    for (const auto& e : app.events().take())
      if (e.name == "line-changed") {
        EXPECT_FALSE(e.window.has_value());
        EXPECT_EQ(e.payload, nullptr);
        ++n;
      }
    return n;
  };
  // Discards whatever start-up announced, so the first count begins at zero.
  changes();
  // No show server and no relay link: the windows are told all the same.
  auto ann = app.call("add_singer", R"({"name":"Ann"})");
  ASSERT_TRUE(ann.ok) << ann.value;
  ASSERT_TRUE(app.call("add_singer", R"({"name":"Ben"})").ok);
  EXPECT_EQ(changes(), 2);
  const std::string ann_id = ann.value.get<std::string>();
  ASSERT_TRUE(app.call("move_singer", R"({"singerId":")" + ann_id + R"(","toSlot":1})").ok);
  ASSERT_TRUE(app.call("pause_singer", R"({"singerName":"Ben"})").ok);
  EXPECT_EQ(changes(), 2);
  // A refused change changes nothing and announces nothing; reading the line announces nothing.
  EXPECT_FALSE(app.call("add_singer", R"({"name":"ann"})").ok);
  EXPECT_TRUE(app.call("get_line_view").ok);
  EXPECT_EQ(changes(), 0);
}

}  // namespace
}  // namespace orv::app
