// How the scan pairs each mp3 with its CD+G file, and that it lists every folder only once
// however many songs the folder holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "folder_reads.hpp"
#include "library/library_paths.hpp"
#include "library/library_scan.hpp"
#include "library/library_watcher.hpp"
#include "library/scan_entry.hpp"
#include "library_fixture.hpp"

namespace orv::library {
namespace {

namespace fs = std::filesystem;

// Songs are empty files in a temporary library. A test lays them out, scans, and reads the stored
// companion back from the database.
class CdgPairing : public testing::LibraryTest {
 protected:
  // A failed assertion in here leaves only this helper, so the test goes on and its later checks
  // fail as well.
  void scan_ok() {
    NullEventSink events;
    auto r = scan_and_import_library(events, db_path, library);
    ASSERT_TRUE(r) << r.error();
  }
  // The stored companion of the song at `filepath`: "-" for none, "missing" for no row.
  std::string cdg_of(const std::string& filepath) {
    // NULL is turned into "-" so that a song without a companion can be told from a song that was
    // not imported.
    SQLite::Statement st(*db, "SELECT IFNULL(cdg_path, '-') FROM songs WHERE filepath = ?");
    st.bind(1, filepath);
    return st.executeStep() ? st.getColumn(0).getString() : std::string("missing");
  }
  // The first of `names` in the order `folder` lists its entries.
  static std::string listed_first(const fs::path& folder, const std::vector<std::string>& names) {
    // The order in which a folder lists its entries is up to the file system, so the test asks for
    // it instead of assuming one.
    for (const auto& e : fs::directory_iterator(folder)) {
      const std::string name = e.path().filename().string();
      if (std::find(names.begin(), names.end(), name) != names.end()) return name;
    }
    return "none";
  }
};

// An exact stem is tried before one in another letter case, and among exact stems .CDG comes
// before .Cdg. A companion must lie in the song's own folder and share its whole stem, and zips
// and videos get none. All cases are laid out in one library and checked after a single scan.
TEST_F(CdgPairing, EachSongTakesTheCompanionTheRulesGiveIt) {
  struct Case {
    const char* what;
    std::vector<std::string> files;  // a trailing '/' makes a folder
    std::string song;
    std::string cdg;  // "-" for none
  };
  const std::vector<Case> cases = {
      {"flat, same spelling", {"Glass.mp3", "Glass.cdg"}, "Glass.mp3", "Glass.cdg"},
      {"flat, upper-case extension", {"Rain.MP3", "Rain.CDG"}, "Rain.MP3", "Rain.CDG"},
      {"nested, mixed-case extension",
       {"Pop/Deep/Tide.mp3", "Pop/Deep/Tide.Cdg"},
       "Pop/Deep/Tide.mp3",
       "Pop/Deep/Tide.Cdg"},
      {"stem in another letter case",
       {"Case/odd - one.mp3", "Case/ODD - ONE.cDg"},
       "Case/odd - one.mp3",
       "Case/ODD - ONE.cDg"},
      {"non-ASCII stem in another letter case",
       {"Uni/Zo\u00eb Park - Song.mp3", "Uni/ZO\u00cb PARK - SONG.CDG"},
       "Uni/Zo\u00eb Park - Song.mp3",
       "Uni/ZO\u00cb PARK - SONG.CDG"},
      {"two exact spellings: CDG before Cdg",
       {"Two/Song.mp3", "Two/Song.Cdg", "Two/Song.CDG"},
       "Two/Song.mp3",
       "Two/Song.CDG"},
      {"an exact spelling before a letter-case match",
       {"Both/Song.mp3", "Both/SONG.cdg", "Both/Song.Cdg"},
       "Both/Song.mp3",
       "Both/Song.Cdg"},
      {"a dangling link is passed over for the next spelling",
       {"Link/Song.mp3", "Link/Song.CDG"},
       "Link/Song.mp3",
       "Link/Song.CDG"},
      {"a folder of the companion's name counts",
       {"Dir/Song.mp3", "Dir/Song.cdg/"},
       "Dir/Song.mp3",
       "Dir/Song.cdg"},
      {"only the whole stem matches",
       {"Near/Song.mp3", "Near/Song 2.cdg", "Near/Song.mp3.cdg", "Near/Son.cdg"},
       "Near/Song.mp3",
       "-"},
      {"a companion in another folder is not taken",
       {"Lone.cdg", "Far/Lone.mp3", "Far/Sub/Lone.cdg", "Other/Lone.cdg"},
       "Far/Lone.mp3",
       "-"},
      {"a zip takes none", {"Zip/Track.zip", "Zip/Track.cdg"}, "Zip/Track.zip", "-"},
      {"a video takes none", {"Vid/Clip.mkv", "Vid/Clip.cdg"}, "Vid/Clip.mkv", "-"},
  };
  for (const Case& c : cases) {
    for (const auto& f : c.files) {
      if (f.ends_with('/')) {
        fs::create_directories(library / f);
      } else {
        song(f);
      }
    }
  }
  // Made after the loop because the folder Link must exist by then. The link's target does not, so
  // Song.cdg cannot be used and Song.CDG has to be taken.
  fs::create_symlink("nowhere.cdg", library / "Link/Song.cdg");
  // Two letter-case matches and no exact one: the one the folder lists first.
  song("Pair/song.mp3");
  // Neither spelling equals the stem "song", so no rule prefers one and the folder's own order
  // decides.
  song("Pair/SONG.CDG");
  song("Pair/Song.cDg");
  const std::string pair_first = listed_first(library / "Pair", {"SONG.CDG", "Song.cDg"});

  scan_ok();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(cdg_of(c.song), c.cdg);
  }
  EXPECT_EQ(cdg_of("Pair/song.mp3"), "Pair/" + pair_first);
  // The single-file lookup the folder watcher uses agrees.
  for (const Case& c : cases) {
    // The single-file lookup is asked about mp3s alone; the zip and video cases are left to the
    // scan.
    if (!c.song.ends_with(".mp3") && !c.song.ends_with(".MP3")) continue;
    SCOPED_TRACE(c.what);
    const auto found = find_cdg_companion(library / c.song);
    // Turns the full path that was found into the library-relative form the table uses, with "-"
    // for no companion, so both lookups are held to the same expectations.
    EXPECT_EQ(found ? relative_library_path(library, *found) : "-", c.cdg);
  }
  EXPECT_EQ(relative_library_path(library, find_cdg_companion(library / "Pair/song.mp3").value()),
            "Pair/" + pair_first);
}

// The extra separator must not shift the relative paths, neither for a song at the top nor for one
// in a subfolder. Both companions differ from their song in letter case, so they have to be found
// through the folder's listing.
TEST_F(CdgPairing, ALibraryFolderGivenWithATrailingSeparatorPairsItsSongs) {
  song("Glass.mp3");
  song("GLASS.cdg");
  song("Pop/Rain.mp3");
  song("Pop/rain.CDG");
  NullEventSink events;
  auto r = scan_and_import_library(events, db_path, library.string() + "/");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(cdg_of("Glass.mp3"), "GLASS.cdg");
  EXPECT_EQ(cdg_of("Pop/Rain.mp3"), "Pop/rain.CDG");
}

TEST_F(CdgPairing, AScanListsEachFolderOnce) {
  // Many songs without a companion in one folder, as hosts keep them, and a nested folder.
  for (int i = 0; i < 40; ++i) song("Flat - Song " + std::to_string(i) + ".mp3");
  song("flat - song 3.CdG");
  for (int i = 0; i < 5; ++i) song("Pop/Rock/Deep - Song " + std::to_string(i) + ".mp3");
  song("Pop/Rock/deep - song 4.cdg");
  song("Pop/Video.mkv");

  // Counting starts once the files are in place, so that it covers the scan.
  testing::FolderReads reads(library);
  scan_ok();
  // "." is the library itself. Looking through the folder again for every song would read it 40
  // times instead of once.
  EXPECT_EQ(reads.counts(), (std::map<std::string, int>{{".", 1}, {"Pop", 1}, {"Pop/Rock", 1}}));
  EXPECT_EQ(cdg_of("Flat - Song 3.mp3"), "flat - song 3.CdG");
  EXPECT_EQ(cdg_of("Pop/Rock/Deep - Song 4.mp3"), "Pop/Rock/deep - song 4.cdg");
  // There are 40 + 5 mp3s, two of which have a companion, which leaves 43; the video makes it 44.
  EXPECT_EQ(testing::q_int(*db, "SELECT COUNT(*) FROM songs WHERE cdg_path IS NULL"), 44);
}

// The watcher handles a delivery as a whole, so 20 songs from one folder cost one reading of it.
TEST_F(CdgPairing, TheWatcherListsAFolderOncePerDelivery) {
  // A folder of songs moved in arrives as one delivery.
  std::vector<DebouncedEvent> batch;
  for (int i = 0; i < 20; ++i) {
    batch.push_back(
        {song("Moved/Moved - Song " + std::to_string(i) + ".mp3"), DebouncedKind::Settled});
  }
  // The companion has no event of its own in the batch and must still be found when its song is
  // imported.
  song("Moved/MOVED - SONG 7.cdg");
  NullEventSink events;
  {
    testing::FolderReads reads(library);
    handle_library_events(WatcherContext{&events, library, db_path}, WatchDelivery(batch));
    EXPECT_EQ(reads.counts(), (std::map<std::string, int>{{"Moved", 1}}));
  }
  EXPECT_EQ(testing::q_int(*db, "SELECT COUNT(*) FROM songs"), 20);
  EXPECT_EQ(cdg_of("Moved/Moved - Song 7.mp3"), "Moved/MOVED - SONG 7.cdg");
}

}  // namespace
}  // namespace orv::library
