// The library folder, its watcher, the scan and the relink of a moved library.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "app/library_command_fixture.hpp"
#include "library/relink.hpp"

namespace orv::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// Sets, watches, scans and relinks the library folder, and follows three pieces of state through
// it: the recorded folder, whether a watcher runs, and the saved setting. The status command shows
// the first two, while saved_folder reads the setting straight from the database, so a test can
// tell them apart. Starting or relinking leaves a watcher running, a scan stops it but keeps the
// folder recorded, and stopping clears the recorded folder. The relink fixture adds a catalog of
// forty rows on top of these helpers.
class LibraryFolder : public LibraryCommands {
 protected:
  ordered_json status() { return ok("get_library_watcher_status"); }
  bool watcher_runs() { return watcher().lock()->watcher != nullptr; }
  std::string saved_folder() {
    return q_text("SELECT value FROM app_settings WHERE key = 'library_path'");
  }
};

TEST_F(LibraryFolder, TheWatcherStartsStopsAndReportsWithTheFolder) {
  // Before anything is recorded the folder is null, not an empty string.
  EXPECT_EQ(status().dump(), R"({"running":false,"library_path":null})");
  EXPECT_EQ(ok("get_library_path_cmd"), nullptr);

  EXPECT_EQ(ok_with("start_library_watcher", {{"libraryPath", library().string()}}), nullptr);
  EXPECT_EQ(status(), (ordered_json{{"running", true}, {"library_path", library().string()}}));
  // Starting the watcher also saves the folder, which is what answers after the stop further down.
  EXPECT_EQ(saved_folder(), library().string());

  // A file is no folder: the running watcher stays as it was.
  const auto file = put("file.mp3");
  EXPECT_EQ(error_with("start_library_watcher", {{"libraryPath", file.string()}}),
            "Library path is not a directory: " + file.string());
  EXPECT_EQ(status(), (ordered_json{{"running", true}, {"library_path", library().string()}}));

  // The watcher keeps the catalog in step with the folder while it runs.
  put("Marla Venn - Glass.mp3");
  // The watcher reports in its own time, so the test polls for the event instead of expecting it
  // at once.
  const bool added = wait_until(
      [&] {
        for (const auto& e : events_.events())
          if (e.name == "library-file-added") return true;
        return false;
      },
      std::chrono::seconds(20), std::chrono::milliseconds(50));
  EXPECT_TRUE(added);

  EXPECT_EQ(ok("stop_library_watcher"), nullptr);
  EXPECT_EQ(status().dump(), R"({"running":false,"library_path":null})");
  // The saved setting answers now.
  EXPECT_EQ(ok("get_library_path_cmd"), library().string());
}

TEST_F(LibraryFolder, AScanRecordsTheFolderStopsTheWatcherAndReportsProgress) {
  // An .mp3 with a .cdg of the same name is one song and the zip is another, hence 2 imported
  // below.
  put("SC1234-05 - Marla Venn - Glass.mp3");
  put("SC1234-05 - Marla Venn - Glass.cdg");
  put_good_zip("Pop/Orrin Pell - Rain.zip");
  ok_with("start_library_watcher", {{"libraryPath", library().string()}});
  // Empties the event list, so that the phases collected later come from the scan.
  events_.take();

  const auto summary = ok_with("scan_library_cmd", {{"libraryPath", library().string()}});
  EXPECT_EQ(summary.dump(), R"({"songs_imported":2,"total_songs":2,"warning":null})");
  // Unlike a stop, a scan keeps the folder recorded when it ends the watcher.
  EXPECT_EQ(status(), (ordered_json{{"running", false}, {"library_path", library().string()}}));
  std::vector<std::string> phases;
  for (const auto& e : events_.take()) {
    if (e.name == "scan-progress") phases.push_back(e.payload["phase"]);
  }
  // Order and repeats both count: the scanning and importing phases are each reported twice before
  // the single done.
  EXPECT_EQ(phases,
            (std::vector<std::string>{"scanning", "scanning", "importing", "importing", "done"}));
  // The companion is stored relative to the library, like the song itself.
  EXPECT_EQ(q_text("SELECT cdg_path FROM songs WHERE filepath LIKE 'SC1234%'"),
            "SC1234-05 - Marla Venn - Glass.cdg");

  // A scan that fails keeps the folder recorded (and no watcher).
  const fs::path other = data_dir() / "Other";
  // The folder has to exist, or the call would be refused before it reaches the database.
  fs::create_directories(other);
  // The parent folder is missing, so the database can't be opened and the scan fails after the
  // folder has been recorded.
  db().lock()->db_path = data_dir() / "missing" / "catalog.db";
  const std::string failed = error_with("scan_library_cmd", {{"libraryPath", other.string()}});
  EXPECT_TRUE(failed.starts_with("DB error: ")) << failed;
  EXPECT_EQ(status(), (ordered_json{{"running", false}, {"library_path", other.string()}}));
  EXPECT_EQ(ok("get_library_path_cmd"), other.string());
}

TEST_F(LibraryFolder, AScanOfNoFolderChangesNothing) {
  record_library(library());
  // Never created, so the scan is refused before the recorded folder is touched; compare the
  // failed scan above, which had already recorded its folder.
  const std::string gone = (data_dir() / "gone").string();
  EXPECT_EQ(error_with("scan_library_cmd", {{"libraryPath", gone}}),
            "Library path is not a directory: " + gone);
  EXPECT_EQ(status(), (ordered_json{{"running", false}, {"library_path", library().string()}}));
}

class LibraryRelink : public LibraryFolder {
 protected:
  // 40 songs stored relative to the library; the first `present` of them are files under `root`.
  void catalog_of_forty(const fs::path& root, int present) {
    for (int i = 0; i < 40; ++i) {
      const std::string rel = "Pop/" + std::to_string(i) + ".mp3";
      add_song({.title = "T" + std::to_string(i), .filepath = rel});
      // Folders are made only when a file is due, so with present at 0 nothing is created under
      // root. Each stream is a temporary and closes its file at once.
      if (i < present) {
        fs::create_directories(root / "Pop");
        std::ofstream(root / rel) << "x";
      }
    }
  }
};

TEST_F(LibraryRelink, CountsTheSampledFilesFoundUnderTheNewFolder) {
  const fs::path moved = data_dir() / "Moved";
  catalog_of_forty(moved, 3);
  ok_with("start_library_watcher", {{"libraryPath", library().string()}});
  // All forty rows are sampled and 3 are found. A partial match is enough to accept the folder;
  // only a sample with no match at all is refused.
  EXPECT_EQ(ok_with("relink_library_root", {{"newRoot", moved.string()}}).dump(),
            R"({"sampled":40,"matched":3})");
  EXPECT_EQ(status(), (ordered_json{{"running", true}, {"library_path", moved.string()}}));
  EXPECT_EQ(saved_folder(), moved.string());
  // The rows keep their relative paths. Changing the root is enough to move the whole library.
  EXPECT_EQ(q_int("SELECT COUNT(*) FROM songs WHERE filepath LIKE 'Pop/%'"), 40);
}

TEST_F(LibraryRelink, RefusesAFolderHoldingNoneOfTheFiles) {
  const fs::path empty = data_dir() / "Empty";
  fs::create_directories(empty / "Pop" / "0.mp3");  // a folder of that name does not count
  catalog_of_forty(empty, 0);
  record_library(library());
  EXPECT_EQ(error_with("relink_library_root", {{"newRoot", empty.string()}}),
            "That folder contains none of your catalog's files (40 checked) \u2014 it doesn't "
            "look like your karaoke library. Pick the folder that holds the same files you "
            "scanned, or run a fresh scan if the library really is new.");
  // A refused relink leaves the recorded folder as it was and starts no watcher.
  EXPECT_EQ(status(), (ordered_json{{"running", false}, {"library_path", library().string()}}));
  const std::string gone = (data_dir() / "gone").string();
  EXPECT_EQ(error_with("relink_library_root", {{"newRoot", gone}}),
            "Not a reachable folder: " + gone);
}

TEST_F(LibraryRelink, FullPathsAreNotSampledButTheWatcherStillMoves) {
  // A full path says nothing about the new root, so it is left out of the sample.
  add_song({.title = "Abs", .filepath = (data_dir() / "abs.mp3").string()});
  const fs::path moved = data_dir() / "Moved";
  fs::create_directories(moved);
  // Nothing sampled is not the same as nothing matched: 0 of 0 is accepted, whereas 0 of 40 is
  // refused.
  EXPECT_EQ(ok_with("relink_library_root", {{"newRoot", moved.string()}}).dump(),
            R"({"sampled":0,"matched":0})");
  EXPECT_EQ(status(), (ordered_json{{"running", true}, {"library_path", moved.string()}}));
  // Even with nothing to sample, the new root must exist.
  EXPECT_EQ(error_with("relink_library_root", {{"newRoot", (data_dir() / "gone").string()}}),
            "Not a reachable folder: " + (data_dir() / "gone").string());
}

TEST(RelinkLocation, SplitsAtBothSeparatorsAndDropsEmptyPieces) {
  const fs::path root = "/new";
  // Catalogs may hold either separator. The leading slash matters most: joined as it stands,
  // "/A//B/c.mp3/" would replace the root instead of being placed under it. Splitting and dropping
  // empty pieces brings all five forms to the same location.
  for (const char* stored :
       {"A/B/c.mp3", "A\\B\\c.mp3", "A/B\\c.mp3", "/A//B/c.mp3/", "A\\\\B/c.mp3"}) {
    EXPECT_EQ(library::relinked_location(root, stored), fs::path("/new/A/B/c.mp3")) << stored;
  }
}

}  // namespace
}  // namespace orv::testing
