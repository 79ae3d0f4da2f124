// The frame of the library commands: arguments by key and JSON type, the failure texts of each
// family, and the library folder rule.
#include <gtest/gtest.h>

#include "app/library_command_fixture.hpp"

namespace orv::testing {
namespace {

using nlohmann::ordered_json;

// Checks what the library commands have in common rather than what each one does: how arguments
// are read, which failure text belongs to which command, where a command runs, and how the library
// folder is found. The argument and folder tests send real calls, while the task test only reads
// the registry entries, since making a work task fail is not needed to compare its prefix. The
// folder test depends on its order, because each step changes the state that the next one reads.
class LibraryFrame : public LibraryCommands {};

TEST_F(LibraryFrame, ArgumentsAreReadByKeyAndRefusedByType) {
  struct Case {
    std::string command;
    // Kept as raw JSON text so that forms such as 20.0 and an integer too large for 64 signed bits
    // reach the command exactly as written.
    std::string args;
    std::string error;
  };
  // Types are strict. 20.0 is refused though its value is whole, "20" is not converted, and null
  // is a wrong type rather than a missing key. 9223372036854775808 is one more than the largest
  // i64, so it is an invalid value, not an invalid type. A pair that is too long and one that is
  // too short get different wording. A bad list element is reported under the name of the whole
  // argument, and a lone string is not taken as a list of one.
  const std::vector<Case> cases = {
      {"search_songs_cmd", R"({"page":1,"pageSize":5})",
       "command search_songs_cmd missing required key query"},
      {"search_songs_cmd", R"({"query":"x","page":20.0,"pageSize":5})",
       "invalid args `page` for command `search_songs_cmd`: invalid type: floating point `20.0`, "
       "expected i64"},
      {"search_songs_cmd", R"({"query":"x","page":"20","pageSize":5})",
       "invalid args `page` for command `search_songs_cmd`: invalid type: string \"20\", expected "
       "i64"},
      {"search_songs_cmd", R"({"query":null,"page":1,"pageSize":5})",
       "invalid args `query` for command `search_songs_cmd`: invalid type: null, expected a "
       "string"},
      {"search_songs_cmd", R"({"query":"x","page":1,"pageSize":9223372036854775808})",
       "invalid args `pageSize` for command `search_songs_cmd`: invalid value: integer "
       "`9223372036854775808`, expected i64"},
      {"rename_artist_cmd", R"({"fromArtist":"a","toArtist":"b","renameFiles":"yes"})",
       "invalid args `renameFiles` for command `rename_artist_cmd`: invalid type: string "
       "\"yes\", expected a boolean"},
      {"set_manufacturer_prefs_cmd", R"({"prefs":[["SC",0,1]]})",
       "invalid args `prefs` for command `set_manufacturer_prefs_cmd`: invalid length 3, "
       "expected 2 elements in sequence"},
      {"set_manufacturer_prefs_cmd", R"({"prefs":[["SC"]]})",
       "invalid args `prefs` for command `set_manufacturer_prefs_cmd`: invalid length 1, "
       "expected a tuple of size 2"},
      {"get_version_counts_cmd", R"({"versionGroupIds":[1,2.5]})",
       "invalid args `versionGroupIds` for command `get_version_counts_cmd`: invalid type: "
       "floating point `2.5`, expected i64"},
      {"quarantine_files_cmd", R"({"relPaths":"a.zip","reason":"corrupt"})",
       "invalid args `relPaths` for command `quarantine_files_cmd`: invalid type: string "
       "\"a.zip\", expected a sequence"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error(c.command, c.args), c.error) << c.command << " " << c.args;
  }
}

TEST_F(LibraryFrame, UndeclaredKeysAreIgnoredAndAnEmptyTextIsPassedOn) {
  add_song({.artist = "Marla Venn", .title = "Glass", .filepath = "a.mp3"});
  // An empty query is a valid string and matches the one song. The null under an undeclared key
  // does no harm, because values are checked only for keys the command reads.
  const auto page =
      ok_with("search_songs_cmd",
              {{"query", ""}, {"page", 1}, {"pageSize", 5}, {"extra", "ignored"}, {"x", nullptr}});
  EXPECT_EQ(page["total_count"], 1);
  EXPECT_EQ(ok_with("get_song_count_cmd", {{"unused", 1}}), 1);
}

// Each long command answers a failed or cancelled work task with its family's text.
TEST_F(LibraryFrame, EachCommandHasItsTaskFailureText) {
  // The braces in each text are part of the stored prefix and mark the place of the cause. The
  // texts follow the kind of work: scan, relink, preferences, audit, quarantine and clean-up have
  // their own, and the rest share the catalog text.
  const std::vector<std::pair<std::string, std::string>> prefixes = {
      {"search_songs_cmd", "Catalog task failed: {}"},
      {"get_song_count_cmd", "Catalog task failed: {}"},
      {"scan_library_cmd", "Scan task failed: {}"},
      {"relink_library_root", "Relink probe failed: {}"},
      {"get_library_stats_cmd", "Catalog task failed: {}"},
      {"get_songs_batch_for_sync", "Catalog task failed: {}"},
      {"override_song_version_cmd", "Catalog task failed: {}"},
      {"set_manufacturer_prefs_cmd", "Prefs task failed: {}"},
      {"get_version_counts_cmd", "Catalog task failed: {}"},
      {"update_song_metadata_cmd", "Catalog task failed: {}"},
      {"rename_artist_cmd", "Catalog task failed: {}"},
      {"rename_song_file_to_cmd", "Catalog task failed: {}"},
      {"merge_near_duplicate_cmd", "Catalog task failed: {}"},
      {"get_redundant_extra_paths_cmd", "Catalog task failed: {}"},
      {"audit_library_cmd", "Audit task failed: {}"},
      {"quarantine_files_cmd", "Quarantine task failed: {}"},
      {"quarantine_song_cmd", "Catalog task failed: {}"},
      {"cleanup_loose_files_cmd", "Cleanup task failed: {}"},
      {"remove_songs_from_catalog_cmd", "Catalog task failed: {}"},
      {"clear_song_library_cmd", "Catalog task failed: {}"},
      {"export_songbook_cmd", "Catalog task failed: {}"},
  };
  for (const auto& [name, prefix] : prefixes) {
    const app::Command* command = registry().find(name);
    // Asserts instead of expecting, since the lines below dereference the pointer. An unregistered
    // name therefore ends the test here.
    ASSERT_NE(command, nullptr) << name;
    EXPECT_EQ(command->kind, app::CommandKind::Task) << name;
    EXPECT_EQ(command->failure_prefix, prefix) << name;
  }
  // The five short ones, and the break-music pair, answer on the delivering thread.
  for (const char* name : {"get_library_path_cmd", "start_library_watcher", "stop_library_watcher",
                           "get_library_watcher_status", "get_manufacturer_prefs_cmd",
                           "list_break_track_dir_cmd", "search_break_track_library_cmd"}) {
    const app::Command* command = registry().find(name);
    ASSERT_NE(command, nullptr) << name;
    EXPECT_EQ(command->kind, app::CommandKind::Immediate) << name;
  }
}

// Recorded folder first, then the saved setting; an unreadable database means no folder.
TEST_F(LibraryFrame, TheLibraryFolderIsTheRecordedOneElseTheSavedOne) {
  // With nothing recorded and nothing saved, asking for the path succeeds with null; the commands
  // that need a folder turn the same state into an error.
  EXPECT_EQ(ok("get_library_path_cmd"), nullptr);
  EXPECT_EQ(error("audit_library_cmd"),
            "No karaoke library folder is set \u2014 scan the library first");
  EXPECT_EQ(error("cleanup_loose_files_cmd", R"({"dryRun":true})"),
            "No karaoke library folder is set \u2014 scan the library first");
  // An empty list would leave nothing to move, yet the missing folder is still reported first.
  EXPECT_EQ(error("quarantine_files_cmd", R"({"relPaths":[],"reason":"corrupt"})"),
            "No karaoke library folder is set \u2014 scan the library first");
  // This command has a shorter text. No song 1 exists either, so the folder is checked before the
  // song.
  EXPECT_EQ(error("quarantine_song_cmd", R"({"songId":1})"), "No karaoke library folder is set");

  {
    // The inner scope ends this connection before the next command runs.
    auto conn = connection();
    conn.exec("INSERT INTO app_settings (key, value) VALUES ('library_path', '/saved/Karaoke')");
  }
  // Written behind the program's back: said so, as the program's own writers of it do.
  EXPECT_EQ(ok("get_library_path_cmd"), nullptr);
  // Forgets the remembered answer, so the next call reads the setting from the database.
  watcher().lock()->saved_folder_unknown();
  EXPECT_EQ(ok("get_library_path_cmd"), "/saved/Karaoke");
  // The recorded folder wins while both are present.
  record_library(library());
  EXPECT_EQ(ok("get_library_path_cmd"), library().string());

  // Takes the recorded folder away again, so that only the saved setting could answer.
  record_library(std::nullopt);
  db().lock()->db_path = data_dir() / "no-such-folder" / "catalog.db";
  // Without this the remembered "/saved/Karaoke" would still be answered and the unreadable
  // database would go unnoticed.
  watcher().lock()->saved_folder_unknown();
  EXPECT_EQ(ok("get_library_path_cmd"), nullptr);
  EXPECT_EQ(error("audit_library_cmd"),
            "No karaoke library folder is set \u2014 scan the library first");
}

}  // namespace
}  // namespace orv::testing
