// The audit of zip songs, setting files and songs aside in the quarantine folder, and the
// loose-file clean-up. Nothing is deleted and no move replaces a file.
#include <gtest/gtest.h>

#include <fstream>

#include "app/library_command_fixture.hpp"
#include "core/song_key.hpp"

namespace orv::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// Audits archives, sets files and songs aside, and tidies loose files, checking after each call
// both the answer and where the bytes ended up. Files are given distinct contents, so a test can
// prove which one was moved and that none was overwritten. Paths inside the library are kept below
// a folder named after the reason. Single files that can't be moved are listed as skipped, while a
// song that can't be moved fails the whole call and keeps its row. The fixtures record the library
// folder first, since these commands refuse to work without one.
class LibraryQuarantine : public LibraryCommands {
 protected:
  LibraryQuarantine() { record_library(library()); }
  fs::path reason_folder(const std::string& reason) {
    return data_dir() / "Karaoke - Quarantine" / reason;
  }
};

TEST_F(LibraryQuarantine, TheAuditListsDamagedArchivesInWalkOrder) {
  // An empty library gives an empty list, not null and not an error.
  EXPECT_EQ(ok("audit_library_cmd"), ordered_json::array());
  put_good_zip("Pop/Good.zip");
  put("Pop/A.zip", "not a zip");
  // Only a name that ends in .zip is audited, so this one must not add a second issue.
  put("song.zip.bak", "not audited");
  const auto issues = ok("audit_library_cmd");
  // Asserts the size, because the next lines read the first element.
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0]["filepath"], "Pop/A.zip");
  // Only the start is compared; the rest is the detail of why the archive could not be read.
  EXPECT_TRUE(issues[0]["reason"].get<std::string>().starts_with("zip unreadable: "));
  record_library(data_dir() / "gone");
  EXPECT_EQ(error("audit_library_cmd"),
            "Library path is not a directory: " + (data_dir() / "gone").string());
}

TEST_F(LibraryQuarantine, FilesAreMovedKeepingTheirPathsAndNeverOverwriting) {
  // Reasons are matched with their case, so "Corrupt" is not "corrupt".
  EXPECT_EQ(error_with("quarantine_files_cmd", {{"relPaths", {"a.zip"}}, {"reason", "Corrupt"}}),
            "Unknown quarantine reason: Corrupt");
  // Without a folder the reason is still what gets reported, so it is checked first and no unknown
  // name can become a folder.
  record_library(std::nullopt);
  EXPECT_EQ(error_with("quarantine_files_cmd", {{"relPaths", {"a.zip"}}, {"reason", "x"}}),
            "Unknown quarantine reason: x");
  record_library(library());

  put("Pop/A.zip", "first");
  put("outside-marker");
  const std::string outside = (data_dir() / "elsewhere.zip").string();
  std::ofstream(outside) << "not mine";
  // One call with four outcomes: the first path moves, its repeat finds the file already gone, and
  // the full path and the one with ".." are refused by their form. A bad path is skipped without
  // stopping the others.
  const auto out = ok_with("quarantine_files_cmd",
                           {{"relPaths", {"Pop/A.zip", "Pop/A.zip", outside, "../elsewhere.zip"}},
                            {"reason", "corrupt"}});
  EXPECT_EQ(out["moved"], ordered_json::array({"Pop/A.zip"}));
  EXPECT_EQ(
      out["skipped"],
      ordered_json::array({"Pop/A.zip — no longer on disk",
                           outside + " — the path must be relative to the library folder",
                           "../elsewhere.zip — the path has an empty, \".\" or \"..\" part"}));
  EXPECT_EQ(file_text(reason_folder("corrupt") / "Pop/A.zip"), "first");
  EXPECT_EQ(file_text(outside), "not mine");

  // A new file at the same path now meets the copy already in quarantine. Both must survive with
  // their own contents: "second" stays in the library and "first" in quarantine.
  put("Pop/A.zip", "second");
  const auto again =
      ok_with("quarantine_files_cmd", {{"relPaths", {"Pop/A.zip"}}, {"reason", "corrupt"}});
  EXPECT_EQ(
      again["skipped"],
      ordered_json::array({"Pop/A.zip — \"" + (reason_folder("corrupt") / "Pop/A.zip").string() +
                           "\" already exists in quarantine"}));
  EXPECT_EQ(file_text(library() / "Pop/A.zip"), "second");
  EXPECT_EQ(file_text(reason_folder("corrupt") / "Pop/A.zip"), "first");
  // No paths is a valid request and answers with two empty lists.
  EXPECT_EQ(ok_with("quarantine_files_cmd",
                    {{"relPaths", ordered_json::array()}, {"reason", "duplicates"}})
                .dump(),
            R"({"moved":[],"skipped":[]})");
}

TEST_F(LibraryQuarantine, ASongIsSetAsideAndQueuedCopiesMoveToTheJoinedPathOfAnother) {
  put("Pop/A.zip");
  put("Pop/A.cdg", "graphics");
  put("Other/a.zip");
  const auto id = add_song({.artist = "Glass Harbour",
                            .title = "Night Train",
                            .code = "SC",
                            .filepath = "Pop/A.zip",
                            .cdg_path = "Pop/A.cdg"});
  // Differs from the first song only in case and code, so it has the same song key and can stand
  // in for it.
  add_song(
      {.artist = "GLASS HARBOUR", .title = "night train", .code = "ZM", .filepath = "Other/a.zip"});
  const std::string key = song_key("Glass Harbour", "Night Train");
  // A queued copy that points at the file about to be moved away.
  song_files().lock()->insert_or_assign(
      key, show::SongFileInfo{(library() / "Pop/A.zip").string(), "Night Train", "Glass Harbour"});

  // The answer is the full path of the song's main file in its new place.
  EXPECT_EQ(ok_with("quarantine_song_cmd", {{"songId", id}}),
            (reason_folder("host-quarantined") / "Pop/A.zip").string());
  EXPECT_FALSE(fs::exists(library() / "Pop/A.zip"));
  // The companion goes along to the same folder, so the pair stays together.
  EXPECT_EQ(file_text(reason_folder("host-quarantined") / "Pop/A.cdg"), "graphics");
  EXPECT_EQ(q_int("SELECT COUNT(*) FROM songs WHERE id = " + std::to_string(id)), 0);
  // The other copy, as a file to play: its stored path joined to the library folder.
  EXPECT_EQ(song_files().lock()->at(key), (show::SongFileInfo{(library() / "Other/a.zip").string(),
                                                              "night train", "GLASS HARBOUR"}));

  // The last copy goes: the entry goes with it.
  const auto last = q_int("SELECT id FROM songs");
  // This one has no other copy left to stand in for it.
  ok_with("quarantine_song_cmd", {{"songId", last}});
  EXPECT_EQ(song_files().lock()->count(key), 0u);
  // The row went with the file, so a second try finds no song.
  EXPECT_EQ(error_with("quarantine_song_cmd", {{"songId", last}}), "Song not found");
}

TEST_F(LibraryQuarantine, ASongWhoseFileCannotBeMovedStaysInTheCatalog) {
  // The row has no file behind it, so the move must fail.
  const auto gone = add_song({.title = "Gone", .filepath = "Pop/gone.zip"});
  const std::string moved_error = error_with("quarantine_song_cmd", {{"songId", gone}});
  EXPECT_TRUE(moved_error.starts_with("Quarantine failed: ")) << moved_error;
  // The row is removed only when the move succeeds; otherwise the song would vanish from the
  // catalog with nothing set aside.
  EXPECT_EQ(q_int("SELECT COUNT(*) FROM songs"), 1);
  // A stored path that reaches outside through a linked folder is never moved.
  fs::create_directories(data_dir() / "Elsewhere");
  std::ofstream(data_dir() / "Elsewhere/x.zip") << "outside";
  // "Linked/x.zip" has no ".." and looks like an ordinary relative path. Only following the link
  // shows that the file lies outside the library.
  fs::create_directory_symlink(data_dir() / "Elsewhere", library() / "Linked");
  const auto linked = add_song({.title = "Linked", .filepath = "Linked/x.zip"});
  EXPECT_EQ(error_with("quarantine_song_cmd", {{"songId", linked}}),
            "Quarantine failed: \"" + (library() / "Linked/x.zip").string() +
                "\" is not inside the library folder");
  EXPECT_EQ(file_text(data_dir() / "Elsewhere/x.zip"), "outside");
}

class LibraryCleanup : public LibraryCommands {
 protected:
  LibraryCleanup() { record_library(library()); }
};

TEST_F(LibraryCleanup, ADryRunShowsWhatARunThenDoes) {
  // A and Sub/C are pairs to be zipped, while B has no graphics and is moved. The upper-case
  // extensions of Sub/C show that pairs are found whatever the case.
  put("A.mp3", "audio-a");
  put("A.cdg", "graphics-a");
  put("B.mp3", "audio-b");
  put("Sub/C.MP3", "audio-c");
  put("Sub/C.CDG", "graphics-c");
  const auto dry = ok_with("cleanup_loose_files_cmd", {{"dryRun", true}});
  std::vector<std::string> keys;
  // Collected in order, because the answer keeps its keys in the order they were added and the
  // test pins it.
  for (const auto& [k, v] : dry.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"zipped", "moved", "skipped", "moved_dir", "dry_run",
                                            "library_path"}));
  EXPECT_EQ(dry["moved"], ordered_json::array({"B.mp3"}));
  EXPECT_EQ(dry["zipped"].size(), 2u);
  EXPECT_EQ(dry["dry_run"], true);
  EXPECT_EQ(dry["moved_dir"], (data_dir() / "Karaoke - Quarantine/no-cdg").string());
  EXPECT_EQ(dry["library_path"], library().string());
  EXPECT_TRUE(fs::exists(library() / "A.mp3"));
  // A dry run leaves no trace, not even an empty quarantine folder.
  EXPECT_FALSE(fs::exists(data_dir() / "Karaoke - Quarantine"));

  const auto run = ok_with("cleanup_loose_files_cmd", {{"dryRun", false}});
  // Compared with the dry answer rather than a fixed list: the preview has to match what the run
  // really does.
  EXPECT_EQ(run["zipped"], dry["zipped"]);
  EXPECT_EQ(run["moved"], dry["moved"]);
  EXPECT_EQ(run["dry_run"], false);
  EXPECT_TRUE(fs::exists(library() / "A.zip"));
  EXPECT_TRUE(fs::exists(library() / "Sub/C.zip"));
  // Once zipped, the originals are set aside under their old relative paths rather than deleted.
  EXPECT_TRUE(fs::exists(data_dir() / "Karaoke - Quarantine/zipped-originals/Sub/C.CDG"));
  EXPECT_TRUE(fs::exists(data_dir() / "Karaoke - Quarantine/no-cdg/B.mp3"));
  // The zips it made are good songs for the audit.
  EXPECT_EQ(ok("audit_library_cmd"), ordered_json::array());
}

}  // namespace
}  // namespace orv::testing
