// A staged restore meets the start-up: it is applied before the session is read and the
// catalog opened, and the show that ran in between is not what comes back.
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include "app/commands/command_effects.hpp"
#include "app/dispatcher.hpp"
#include "app/startup_harness.hpp"
#include "backup/create_backup.hpp"
#include "backup/restore.hpp"
#include "catalog/connection.hpp"
#include "show/session_document.hpp"

namespace orv::app::testing {
namespace {

using nlohmann::ordered_json;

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

// A staged restore that a start cannot put in place is tried again at the next start, over
// whatever this run would change: so this run holds the show and the catalog as the run that
// staged it did, and the operator is told why and how to keep the current data instead.
TEST(BackupStartup, ARestoreTheStartCouldNotApplyKeepsTheHold) {
  TempHome home;
  const fs::path db_path = home.data() / "karaoke_catalog.db";
  const fs::path session = home.data() / "session_state.json";
  {
    StartedApp first(home);
    first.start();
    ASSERT_TRUE(first.call("add_singer", R"({"name":"Alice"})").ok);
    first.app().close_show();
  }
  const std::string saved = read_text(session);
  ASSERT_NE(saved.find("Alice"), std::string::npos);
  const fs::path pending = backup::pending_restore_dir(db_path);
  fs::create_directories(pending);
  write_text(pending / backup::kPlanName, "not a plan");

  StartedApp second(home);
  second.start();
  EXPECT_TRUE(backup::restore_pending(db_path));
  EXPECT_EQ(second.call("add_singer", R"({"name":"Bea"})").value, ordered_json(kShowHeldText));
  EXPECT_EQ(second.call("get_singers").value.size(), 1u);
  const shell::Answer note = second.call("take_session_recovery_note");
  ASSERT_TRUE(note.ok && note.value.is_string()) << note.value;
  const std::string text = note.value.get<std::string>();
  EXPECT_TRUE(
      text.starts_with("The backup restore could not be put in place (Corrupt restore "
                       "plan: "))
      << text;
  EXPECT_TRUE(
      text.ends_with("). It is tried again when Orvella restarts; until then the show "
                     "and the catalog can't be changed. To keep the current data "
                     "instead, remove the folder " +
                     pending.string() + " and restart Orvella."))
      << text;
  second.app().states().show->lock()->kj_name = "Changed in memory";
  second.app().close_show();
  EXPECT_EQ(read_text(session), saved) << "the run wrote the file the next start replaces";
}

// The catalog's songs, brand preferences and settings: where a catalog change the restart
// drops would show up.
std::string catalog_rows(const fs::path& db_path) {
  std::string out;
  auto db = catalog::open_connection(db_path);
  for (const char* query :
       {"SELECT id, artist, title, filepath, manufacturer_code FROM songs",
        "SELECT manufacturer_code, preference_order FROM manufacturer_pref ORDER BY 1",
        "SELECT key, value FROM app_settings ORDER BY key"}) {
    SQLite::Statement st(*db, query);
    while (st.executeStep()) {
      for (int i = 0; i < st.getColumnCount(); ++i) out += st.getColumn(i).getString() + "|";
      out += "\n";
    }
  }
  return out;
}

// The show with the requests waiting for the host, as the session file would keep it.
std::string show_text(StartedApp& app) {
  const auto& states = app.app().states();
  return show::serialize_session(
      show::SessionParts{*states.show->lock(), *states.song_files->lock(),
                         *states.pending_requests->lock(), show::DeckPaths{}, std::nullopt});
}

// From the moment a restore is staged every command of the table that changes the catalog or
// the show is refused with the hold's text and changes nothing, whatever its family; the others
// run (or are refused for their own reasons). Called with no arguments, then with the arguments
// of changes that were found dropped.
TEST(BackupStartup, AStagedRestoreHoldsEveryCommandThatChangesItsData) {
  TempHome home;
  const fs::path db_path = home.data() / "karaoke_catalog.db";
  const fs::path backups = home.root() / "backups";
  fs::create_directories(backups);
  StartedApp app(home);
  app.start();
  add_song(db_path, "Kept");
  ASSERT_TRUE(app.call("add_singer", R"({"name":"Alice"})").ok);
  const std::string dest = json::write(backups.string());
  const shell::Answer made = app.call("backup_data", R"({"destDir":)" + dest + "}");
  ASSERT_TRUE(made.ok) << made.value;
  const fs::path folder = *fs::directory_iterator(backups);
  auto created = json::read<backup::BackupManifest>(read_text(folder / "manifest.json"));
  ASSERT_TRUE(created);
  const shell::Answer staged =
      app.call("restore_backup_cmd",
               R"({"backupDir":)" + json::write(folder.string()) + R"(,"expectedCreatedAt":)" +
                   std::to_string(created->created_at) + R"(,"currentFrontendPreferences":{}})");
  ASSERT_TRUE(staged.ok) << staged.value;
  const std::string show_before = show_text(app);

  std::size_t held = 0;
  for (const Command& command : app.commands().commands()) {
    SCOPED_TRACE(command.name);
    const shell::Answer a = app.call(command.name, "{}");
    if (command.effect == Effect::changes_data) {
      EXPECT_EQ(a.value, ordered_json(kShowHeldText));
      ++held;
    } else {
      EXPECT_NE(a.value, ordered_json(kShowHeldText));
    }
  }
  EXPECT_EQ(held, commands_changing_data().size());
  EXPECT_EQ(show_text(app), show_before);

  // With arguments they would take, the changes found dropped leave the catalog as it is (what
  // the calls above wrote of their own, such as a table made on first use, is not looked at).
  const std::string catalog_before = catalog_rows(db_path);
  const std::int64_t song = 1;
  for (const auto& [name, args] : {
           std::pair<std::string, std::string>{
               "update_song_metadata_cmd",
               R"({"songId":)" + std::to_string(song) +
                   R"(,"artist":"B","title":"Changed","manufacturerCode":"SC"})"},
           {"set_manufacturer_prefs_cmd", R"({"prefs":[["SC",1]]})"},
           {"set_app_setting", R"({"key":"setting_cooldown_hours","value":"9"})"},
           {"add_singer", R"({"name":"Bea"})"},
       }) {
    SCOPED_TRACE(name);
    EXPECT_EQ(app.call(name, args).value, ordered_json(kShowHeldText));
  }
  EXPECT_EQ(catalog_rows(db_path), catalog_before);
  EXPECT_EQ(show_text(app), show_before);
  app.app().close_show();
}

}  // namespace
}  // namespace orv::app::testing
