// Taking songs out of the catalog, clearing it, the songbook export, and the break-music
// commands.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <fstream>

#include "app/library_command_fixture.hpp"
#include "catalog/dj_stores.hpp"

namespace orv::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

class LibraryRemoval : public LibraryCommands {};

// Two songs with the same artist and title form a version group, so taking one away must also
// repair the row of the one that stays. The file a.zip really exists on disk, while b.zip is known
// to the catalog by its path alone.
TEST_F(LibraryRemoval, RemovedSongsLeaveTheirGroupsRepairedAndTheirFilesOnDisk) {
  put("a.zip");
  const auto a = add_song(
      {.artist = "Glass Harbour", .title = "Night Train", .code = "SC", .filepath = "a.zip"});
  const auto b = add_song(
      {.artist = "Glass Harbour", .title = "Night Train", .code = "ZM", .filepath = "b.zip"});
  EXPECT_EQ(ok_with("remove_songs_from_catalog_cmd", {{"songIds", ordered_json::array()}}), 0);
  // The id given twice counts once and the unknown id 4242 counts for nothing, so three ids give a
  // result of 1 and no error.
  EXPECT_EQ(ok_with("remove_songs_from_catalog_cmd", {{"songIds", {a, a, 4242}}}), 1);
  EXPECT_TRUE(fs::exists(library() / "a.zip"));
  // A group of one is dissolved: the survivor goes back to group 0, which stands for no group, and
  // is its own default. Without the default flag, browsing and searching would no longer show it.
  EXPECT_EQ(q_int("SELECT version_group_id FROM songs WHERE id = " + std::to_string(b)), 0);
  EXPECT_EQ(q_int("SELECT is_default_version FROM songs WHERE id = " + std::to_string(b)), 1);
  EXPECT_EQ(q_int("SELECT COUNT(*) FROM song_versions"), 0);
  // The search goes through the text index, so a total of 1 shows that the removed song has left
  // the index and that the survivor can still be found.
  EXPECT_EQ(ok_with("search_songs_cmd",
                    {{"query", "night"}, {"page", 1}, {"pageSize", 5}})["total_count"],
            1);
}

TEST_F(LibraryRemoval, AClearEmptiesTheCatalogStopsTheWatcherAndKeepsEverythingElse) {
  // Comparing the dumped text checks the order of the keys as well as the numbers. Clearing an
  // empty catalog succeeds and reports zeros.
  EXPECT_EQ(ok("clear_song_library_cmd").dump(), R"({"songs_removed":0,"versions_removed":0})");
  add_song({.artist = "Glass Harbour", .title = "Night Train", .code = "SC", .filepath = "a.zip"});
  add_song({.artist = "Glass Harbour", .title = "Night Train", .code = "ZM", .filepath = "b.zip"});
  // This song belongs to no group and so has no row in song_versions. That is why the clear below
  // reports three songs but two versions: the two Night Train rows.
  add_song({.artist = "Marla Venn", .title = "Glass", .filepath = "c.zip"});
  ok_with("start_library_watcher", {{"libraryPath", library().string()}});
  // The brand preference is written straight to the table, so its survival can be checked without
  // going through the commands that keep that list.
  connection().exec("INSERT INTO manufacturer_pref (manufacturer_code) VALUES ('SC')");

  EXPECT_EQ(ok("clear_song_library_cmd").dump(), R"({"songs_removed":3,"versions_removed":2})");
  // The watcher has stopped but still reports the folder it was given, so clearing the catalog
  // does not forget where the library is.
  EXPECT_EQ(ok("get_library_watcher_status"),
            (ordered_json{{"running", false}, {"library_path", library().string()}}));
  EXPECT_EQ(ok("get_library_path_cmd"), library().string());
  EXPECT_EQ(q_int("SELECT COUNT(*) FROM songs"), 0);
  EXPECT_EQ(q_int("SELECT COUNT(*) FROM manufacturer_pref"), 1);
  EXPECT_EQ(q_text("SELECT value FROM app_settings WHERE key = 'library_path'"),
            library().string());
  // Numbered from 1 again, and found by search: the index triggers are back.
  EXPECT_EQ(add_song({.artist = "Orrin Pell", .title = "Rain", .filepath = "d.zip"}), 1);
  EXPECT_EQ(
      ok_with("search_songs_cmd", {{"query", "rain"}, {"page", 1}, {"pageSize", 5}})["total_count"],
      1);
}

class Songbook : public LibraryCommands {
 protected:
  fs::path target() const { return data_dir() / "songbook.csv"; }
  // The answer is the number of songs written, without the header line, so an empty catalog gives
  // 0 although a file is made.
  ordered_json export_to(const fs::path& path) {
    return ok_with("export_songbook_cmd", {{"path", path.string()}});
  }
};

TEST_F(Songbook, ListsDefaultVersionsQuotedWhereNeeded) {
  EXPECT_EQ(export_to(target()), 0);
  EXPECT_EQ(file_text(target()), "Artist,Title\n");
  add_song({.artist = "Glass Harbour", .title = "Night Train", .code = "SC", .filepath = "a.zip"});
  add_song({.artist = "Glass Harbour", .title = "Night Train", .code = "ZM", .filepath = "b.zip"});
  add_song({.artist = "Marla Venn", .title = "Rain, Again", .filepath = "c.zip"});
  add_song({.artist = "Marla Venn", .title = "The \"Best\"", .filepath = "d.zip"});
  add_song({.artist = "Orrin", .title = "two\nlines", .filepath = "e.zip"});
  add_song({.artist = "Orrin", .title = "tab\there", .filepath = "f.zip"});
  add_song({.artist = "Orrin", .title = "carriage\rreturn", .filepath = "g.zip"});
  add_song({.artist = "  Spaced", .title = "Lead", .filepath = "h.zip"});
  add_song({.artist = " ", .title = "Blank", .filepath = "i.zip"});
  // Nine songs are in the catalog and seven are written: the second version of Night Train is not
  // its group's default, and the song whose artist is a single space is left out.
  EXPECT_EQ(export_to(target()), 7);
  // A comma, a double quote, a line feed or a carriage return puts a field in quotes, and a quote
  // inside it is doubled. A tab or leading blanks do not, and the blanks are kept as they are.
  // Rows run by artist, then title: the leading space sorts before "G", and "carriage" comes
  // before "tab" and "two".
  EXPECT_EQ(file_text(target()),
            "Artist,Title\n"
            "  Spaced,Lead\n"
            "Glass Harbour,Night Train\n"
            "Marla Venn,\"Rain, Again\"\n"
            "Marla Venn,\"The \"\"Best\"\"\"\n"
            "Orrin,\"carriage\rreturn\"\n"
            "Orrin,tab\there\n"
            "Orrin,\"two\nlines\"\n");
}

TEST_F(Songbook, AFailedExportKeepsTheOldSongbook) {
  add_song({.artist = "Marla Venn", .title = "Glass", .filepath = "a.zip"});
  EXPECT_EQ(export_to(target()), 1);
  // The old songbook is 30 bytes long: 13 for the header line and 17 for the one song. It is read
  // now so that it can be compared byte for byte after the failure.
  const std::string before = file_text(target());
  // The new songbook outgrows what the process may write (a full disk, as far as the export can
  // tell): the export fails and the old songbook is still there, whole.
  for (int i = 0; i < 20; ++i) {
    add_song({.artist = "Orrin Pell",
              .title = "Rain " + std::to_string(i),
              .filepath = "r" + std::to_string(i) + ".zip"});
  }
  // A connection kept open (and read from) holds the catalog's shared files at their size, so the
  // limit meets the songbook alone.
  auto held = connection();
  // This moves the write-ahead log into the database file and empties it, so that this work is not
  // left to be done while the size limit holds.
  held.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  EXPECT_EQ(q_int("SELECT COUNT(*) FROM songs"), 21);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default SIGXFSZ ends the process when a write passes the limit. With the signal ignored,
  // the write fails with EFBIG instead, which is the "File too large" in the message expected
  // below.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  // The copy keeps the hard limit and lowers the soft one alone. An ordinary process may raise its
  // soft limit again up to the hard one, so the saved value can be put back afterwards.
  rlimit small = saved;
  // The limit lies between the two songbooks. The old one has 30 bytes, and the new one would have
  // 400: those 30, ten rows of 18 and ten rows of 19.
  small.rlim_cur = 128;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The outcome is kept here and judged after the limit and the handler are restored. Both apply
  // to the whole process, so a failed expectation reported in between could itself run into the
  // limit if the output goes to a file.
  const auto a = call("export_songbook_cmd", ordered_json{{"path", target().string()}}.dump());
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "Could not write " + target().string() + ": File too large");
  EXPECT_EQ(file_text(target()), before);

  // A target that is a folder: refused, and nothing is left behind beside it.
  fs::create_directories(data_dir() / "taken.csv");
  EXPECT_EQ(error_with("export_songbook_cmd", {{"path", (data_dir() / "taken.csv").string()}}),
            "Refusing to write to " + (data_dir() / "taken.csv").string() +
                ": it is a folder, not a file");
  // This looks for leftovers of both failures above, the write that was cut short and the refused
  // folder.
  for (const auto& e : fs::directory_iterator(data_dir())) {
    EXPECT_FALSE(e.path().extension() == ".tmp") << e.path();
  }
  // A missing parent folder is an error, and the export does not create it.
  const std::string nowhere = (data_dir() / "no" / "songbook.csv").string();
  EXPECT_EQ(error_with("export_songbook_cmd", {{"path", nowhere}}),
            "Could not write " + nowhere + ": No such file or directory");
  EXPECT_FALSE(fs::exists(data_dir() / "no"));
}

class BreakMusicCommands : public LibraryCommands {
 protected:
  // The canonical form resolves symbolic links, so the paths built here can be compared as text
  // with those the commands answer. It needs a folder that exists, which is why it is applied to
  // the data folder and not to the music folder, created in the body.
  BreakMusicCommands() : music_(fs::canonical(data_dir()) / "Break Music") {
    fs::create_directories(music_ / "Sub");
    // The content is no real audio, so the artist and title expected later come from the file
    // name, split at " - ". Each temporary stream closes at the end of its statement, so the file
    // is complete before a command reads it.
    std::ofstream(music_ / "Alpha - Beat.mp3") << "x";
    std::ofstream(music_ / "Sub/Downbeat - Zed.flac") << "x";
  }
  fs::path music_;
};

TEST_F(BreakMusicCommands, ListAndSearchWithTempoAndKeyFromTheAnalysisCache) {
  // A folder path of blanks stands for the root of the break-music library. The root has no parent
  // to go up to, so "parent" is null.
  const auto listing =
      ok_with("list_break_track_dir_cmd", {{"libraryPath", music_.string()}, {"dirPath", "  "}});
  EXPECT_EQ(listing["current"], music_.string());
  EXPECT_EQ(listing["parent"], nullptr);
  EXPECT_EQ(
      listing["folders"].dump(),
      (ordered_json::array({{{"name", "Sub"}, {"filepath", (music_ / "Sub").string()}}})).dump());
  // The listing covers one folder level: the track inside Sub is not in it. The format is the file
  // extension in capitals, and tempo and key are null because nothing has been analysed.
  EXPECT_EQ(listing["tracks"].dump(),
            (ordered_json::array({{{"filepath", (music_ / "Alpha - Beat.mp3").string()},
                                   {"artist", "Alpha"},
                                   {"title", "Beat"},
                                   {"format", "MP3"},
                                   {"bpm", nullptr},
                                   {"key_camelot", nullptr}}}))
                .dump());
  // The data folder is the parent of the music folder, so this request would climb out of the
  // library.
  EXPECT_EQ(error_with("list_break_track_dir_cmd",
                       {{"libraryPath", music_.string()}, {"dirPath", data_dir().string()}}),
            "Folder is outside the break-music library");

  // The query is trimmed and its case ignored, and subfolders are searched too. "beat" matches the
  // title of the first track and the inside of the word "Downbeat" in the second, so a match need
  // not start a word.
  const auto found = ok_with("search_break_track_library_cmd",
                             {{"libraryPath", music_.string()}, {"query", " BEAT "}});
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0]["artist"], "Alpha");
  EXPECT_EQ(found[1]["artist"], "Downbeat");
  EXPECT_EQ(error_with("search_break_track_library_cmd", {{"libraryPath", music_.string()}}),
            "command search_break_track_library_cmd missing required key query");
}

TEST_F(BreakMusicCommands, AFolderOverlappingTheKaraokeLibraryIsRefused) {
  // The karaoke library is set to the folder that contains the music folder, so the two overlap by
  // nesting, without being the same path.
  connection().exec("INSERT INTO app_settings (key, value) VALUES ('library_path', '" +
                    data_dir().string() + "')");
  const std::string overlap = "\"" + music_.string() + "\" overlaps your karaoke library (\"" +
                              data_dir().string() +
                              "\"). Break music must live in its own folder \u2014 karaoke tracks "
                              "are not filler tracks.";
  // An empty folder path, and an empty query below, are still refused, so neither blank form gets
  // past the overlap check.
  EXPECT_EQ(
      error_with("list_break_track_dir_cmd", {{"libraryPath", music_.string()}, {"dirPath", ""}}),
      overlap);
  EXPECT_EQ(error_with("search_break_track_library_cmd",
                       {{"libraryPath", music_.string()}, {"query", ""}}),
            overlap);
}

}  // namespace
}  // namespace orv::testing
