/*
 * Checks how break music is named, listed, scanned and searched, and that a folder overlapping the
 * karaoke library is refused. The naming and overlap checks work on paths alone, while listing and
 * scanning run on real files in a temporary folder. The command tests add a database, from which
 * the commands take the karaoke folder's path and the analysis figures, so a test has to store
 * those before it calls a command.
 */
#include "library/break_library.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "library/library_setting.hpp"
#include "library_fixture.hpp"

namespace orv::library {
namespace {

namespace fs = std::filesystem;
using testing::put_file;

// Underscores count as spaces and runs of spaces shrink to one before the name is split at the
// first " - ". "Alpha_-_Beta - Gamma.wav" thus gives Alpha and "Beta - Gamma". Without a separator
// the artist is "Unknown Artist", but a separator with nothing before it gives an empty artist, as
// " - Lead.m4a" shows.
TEST(BreakTrackName, ComesFromTheFileNameAlone) {
  struct Case {
    const char* name;
    const char* artist;
    const char* title;
    const char* format;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"Artist_-_Title.mp3", "Artist", "Title", "MP3"},
           {"Two  Words.flac", "Unknown Artist", "Two Words", "FLAC"},
           {"a - b - c.ogg", "a", "b - c", "OGG"},
           {"Alpha_-_Beta - Gamma.wav", "Alpha", "Beta - Gamma", "WAV"},
           {" - Lead.m4a", "", "Lead", "M4A"},
           {".intro.mp3", "Unknown Artist", ".intro", "MP3"},
           {"Track", "Unknown Artist", "Track", ""},
       }) {
    const auto n = break_track_name(c.name);
    EXPECT_EQ(n.artist, c.artist) << c.name;
    EXPECT_EQ(n.title, c.title) << c.name;
    EXPECT_EQ(n.format, c.format) << c.name;
  }
  // The letter case of the extension does not matter.
  for (const char* ok : {"Track.MP3", "Track.Mp3", "t.wav", "t.m4a", "t.ogg", "t.flac"}) {
    EXPECT_TRUE(is_break_audio_file(ok)) << ok;
  }
  // Only the last extension decides, so "Track.mp3.bak" is refused. ".mp3" is a hidden file name
  // without an extension, not an mp3 with an empty name.
  for (const char* no : {"Track.aac", "Track.mp4", "Track", ".mp3", "Track.mp3.bak"}) {
    EXPECT_FALSE(is_break_audio_file(no)) << no;
  }
}

class BreakLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    // The temporary folder may itself be reached through a link. Its path is resolved first
    // because the listing returns resolved paths, which the tests compare as text.
    music = fs::canonical(dir.path()) / "Break Music";
    fs::create_directories(music);
  }
  testing::TempDir dir;
  fs::path music;
};

// A listing covers one level. It leaves out names that start with a dot, files that are not break
// audio, and links to files as well as to folders.
TEST_F(BreakLibrary, ListsOneFolderSortedWithoutHiddenEntriesOrLinks) {
  for (const char* d : {"b", "A", "c", ".git"}) fs::create_directories(music / d);
  put_file(music / "Zed - Song.mp3");
  put_file(music / "alpha - Song.MP3");
  put_file(music / "Alpha - Apple.flac");
  put_file(music / ".intro.mp3");
  put_file(music / "Track.aac");
  // Both links point at things that would be listed under their own names, so following them would
  // add "Link/Song/MP3" to the tracks and LinkDir to the folders.
  fs::create_symlink(music / "Zed - Song.mp3", music / "Link - Song.mp3");
  fs::create_directory_symlink(music / "A", music / "LinkDir");

  auto top = list_break_track_dir(music, "");
  ASSERT_TRUE(top) << top.error();
  EXPECT_EQ(top->current, music.string());
  // The library folder reports no parent, so that browsing cannot climb above it; a subfolder does
  // report one.
  EXPECT_FALSE(top->parent);
  std::vector<std::string> folders, tracks;
  for (const auto& f : top->folders) folders.push_back(f.name + "=" + f.filepath);
  for (const auto& t : top->tracks) tracks.push_back(t.artist + "/" + t.title + "/" + t.format);
  EXPECT_EQ(folders,
            (std::vector<std::string>{"A=" + (music / "A").string(), "b=" + (music / "b").string(),
                                      "c=" + (music / "c").string()}));
  // Letter case is ignored when sorting: in plain byte order "Zed" would come before "alpha".
  EXPECT_EQ(tracks,
            (std::vector<std::string>{"Alpha/Apple/FLAC", "alpha/Song/MP3", "Zed/Song/MP3"}));

  // The ".." is resolved before the check, so a roundabout path that ends inside the library is
  // accepted and reported in its short form.
  auto sub = list_break_track_dir(music, music / "b" / ".." / "A");
  ASSERT_TRUE(sub) << sub.error();
  EXPECT_EQ(sub->current, (music / "A").string());
  EXPECT_EQ(sub->parent, music.string());

  // A file inside the library lists as empty; outside or missing is refused.
  auto file = list_break_track_dir(music, music / "Zed - Song.mp3");
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->folders.empty() && file->tracks.empty());
  // One message covers all three refusals: the folder above the library, a name that does not
  // exist, and a path that leaves through ".." to a sibling whose name begins with the library's
  // own.
  for (const fs::path& bad : {dir.path(), music / "nope", music / ".." / "Break Music Extra"}) {
    auto r = list_break_track_dir(music, bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "Folder is outside the break-music library");
  }
}

// A longer folder is cut to 1000 entries and still counts as success, so a caller is not told
// through an error that 500 files are left out. Naming the library folder itself is accepted just
// like the empty path.
TEST_F(BreakLibrary, ListingStopsAtAThousandEntries) {
  for (int i = 0; i < 1500; ++i) put_file(music / ("t" + std::to_string(i) + ".mp3"));
  auto r = list_break_track_dir(music, music);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->tracks.size(), 1000u);
}

// Unlike the listing of one folder, the scan goes down into subfolders and keeps ".intro.mp3".
TEST_F(BreakLibrary, ScanFindsEveryAudioFileInPathOrderAndSeesChanges) {
  put_file(music / "b/Two - Song.ogg");
  put_file(music / "a/.intro.mp3");
  put_file(music / "a/One - Song.mp3", "12");
  put_file(music / "a/notes.txt");
  // Runs a fresh scan on every call and writes each file as its path below the library, a colon
  // and its size, so that order, presence and size are compared at once.
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& s : scan_break_track_library(music)) {
      out.push_back(s.filepath.substr(music.string().size()) + ":" + std::to_string(s.file_size));
    }
    return out;
  };
  EXPECT_EQ(names(), (std::vector<std::string>{"/a/.intro.mp3:0", "/a/One - Song.mp3:2",
                                               "/b/Two - Song.ogg:0"}));
  // Cached per-file results must never hide a change.
  put_file(music / "a/One - Song.mp3", "12345");
  // The second scan must show both kinds of change: the rewritten file grows from 2 to 5 bytes,
  // and the new file takes its place in path order.
  put_file(music / "c.wav");
  EXPECT_EQ(names(), (std::vector<std::string>{"/a/.intro.mp3:0", "/a/One - Song.mp3:5",
                                               "/b/Two - Song.ogg:0", "/c.wav:0"}));
}

// Overlap means the same folder, a folder inside the karaoke library, or one that contains it.
TEST(BreakLibraryOverlap, RefusesAFolderSharedWithTheKaraokeLibrary) {
  testing::TempDir dir;
  const fs::path karaoke = dir.path() / "Karaoke";
  fs::create_directories(karaoke / "Breaks");
  const std::string k = karaoke.string();
  EXPECT_TRUE(check_break_library_separate((dir.path() / "Music").string(), k));
  // Without a karaoke library there is nothing to overlap, so any folder will do.
  EXPECT_TRUE(check_break_library_separate(k, std::nullopt));
  // "Karaoke Hits" begins with the same text but is a sibling folder, so whole path components
  // have to be compared.
  EXPECT_TRUE(check_break_library_separate(k + " Hits", k));
  for (const std::string& b : {k, k + "/Breaks", dir.path().string(), k + "/./"}) {
    auto r = check_break_library_separate(b, k);
    ASSERT_FALSE(r) << b;
    // The message repeats the folder as it was given: "/./" is seen through for the comparison but
    // stays in the text.
    EXPECT_EQ(r.error(), "\"" + b + "\" overlaps your karaoke library (\"" + k +
                             "\"). Break music must live in its own folder — karaoke tracks "
                             "are not filler tracks.");
  }
}

// Gives the commands a state that points at the same database file the tests write through db. The
// base set-up has to run first, because db_path is read after it. The music folder is not created
// here; each test makes it.
class BreakCommands : public testing::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    music = dir.path() / "Music";
    state.lock()->db_path = db_path;
  }
  fs::path music;
  Guarded<catalog::DbState> state;
};

TEST_F(BreakCommands, SearchMatchesArtistTitleOrFileNameWithAnalysisFigures) {
  put_file(music / "The Beatles - Help.mp3");
  put_file(music / "DJ Q - Downbeat.flac");
  put_file(music / "Other - Song.wav");
  put_file(music / "Quiet - Tune.ogg");
  // Analysis figures are found by file path. Only this one track has a row, so the others must
  // come back with null figures.
  db->exec(
      "INSERT INTO track_analysis (filepath, file_size, mtime, analysis_version, duration_secs, "
      "bpm, waveform_bins_per_sec, waveform_blob, key_camelot) VALUES ('" +
      (music / "DJ Q - Downbeat.flac").string() + "', 0, 0, 1, 1.0, 124.5, 1, x'', '8A')");

  // The query is trimmed and matched without regard to letter case anywhere in a text: "beat" is
  // found in the title Downbeat and in the artist The Beatles.
  auto beat = search_break_track_library_cmd(state, music.string(), "  BEAT ");
  ASSERT_TRUE(beat) << beat.error();
  // Comparing the whole JSON text also fixes the order of the keys and that unknown figures are
  // sent as null and not left out.
  EXPECT_EQ(beat->dump(),
            "[{\"filepath\":\"" + (music / "DJ Q - Downbeat.flac").string() +
                "\",\"artist\":\"DJ Q\",\"title\":\"Downbeat\",\"format\":\"FLAC\",\"bpm\":124.5,"
                "\"key_camelot\":\"8A\"},{\"filepath\":\"" +
                (music / "The Beatles - Help.mp3").string() +
                "\",\"artist\":\"The Beatles\",\"title\":\"Help\",\"format\":\"MP3\",\"bpm\":null,"
                "\"key_camelot\":null}]");
  // Neither the artist nor the title holds "wav", so this match can come only from the file name
  // with its extension.
  auto wav = search_break_track_library_cmd(state, music.string(), "wav");
  ASSERT_TRUE(wav);
  ASSERT_EQ(wav->size(), 1u);
  EXPECT_EQ((*wav)[0]["artist"], "Other");

  // Numbers from 100 keep three digits, so text order equals number order. A blank query matches
  // all 34 files, of which 25 are returned. Artist 100 comes first although its path under More
  // sorts after "DJ Q - Downbeat.flac", so the results are not in path order.
  for (int i = 0; i < 30; ++i)
    put_file(music / ("More/Artist " + std::to_string(100 + i) + " - X.mp3"));
  auto all = search_break_track_library_cmd(state, music.string(), "   ");
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 25u);
  EXPECT_EQ((*all)[0]["artist"], "Artist 100");
}

// The karaoke folder lies inside the music folder here, and both commands must give the same
// refusal.
TEST_F(BreakCommands, BothCommandsRefuseTheKaraokeFolder) {
  fs::create_directories(music);
  ASSERT_TRUE(save_library_path_setting(*db, music / "Karaoke"));
  auto s = search_break_track_library_cmd(state, music.string(), "");
  auto l = list_break_track_dir_cmd(state, music.string(), "");
  ASSERT_FALSE(s);
  ASSERT_FALSE(l);
  EXPECT_EQ(s.error(), "\"" + music.string() + "\" overlaps your karaoke library (\"" +
                           (music / "Karaoke").string() +
                           "\"). Break music must live in its own folder — karaoke tracks "
                           "are not filler tracks.");
  EXPECT_EQ(l.error(), s.error());

  // Once the stored karaoke folder lies elsewhere, the same call goes through, so the setting has
  // to be read anew for each command.
  ASSERT_TRUE(save_library_path_setting(*db, library));
  put_file(music / "Sub/A - B.mp3");
  // A folder made of blanks alone means the top of the library.
  auto listing = list_break_track_dir_cmd(state, music.string(), " \t");
  ASSERT_TRUE(listing) << listing.error();
  const std::string canon = fs::canonical(music).string();
  // "A - B.mp3" lies in Sub, so the top level lists the folder and no tracks.
  EXPECT_EQ(listing->dump(), "{\"current\":\"" + canon +
                                 "\",\"parent\":null,\"folders\":[{\"name\":"
                                 "\"Sub\",\"filepath\":\"" +
                                 canon + "/Sub\"}],\"tracks\":[]}");
}

}  // namespace
}  // namespace orv::library
