/*
 * Checks how folder changes become catalog rows and events, first by calling the handler directly
 * and then through a live inotify watcher. The direct tests build a delivery by hand, so the
 * handler has finished when the call returns and the sink and database can be read at once. The
 * live tests change real files and poll the recording sink, because the events arrive later from
 * the watcher's own threads. Both routes write to the catalog at db_path, which the tests read
 * back through the fixture's own connection. In the live tests a change has to wait until the
 * watch that should see it is set.
 */
#include "library/library_watcher.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "library/library_setting.hpp"
#include "library_fixture.hpp"
#include "support/wait.hpp"

namespace orv::library {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orv::testing::wait_until;
using testing::q_int;

// Whether an inotify instance of this process watches the folder: its inode and device show in
// the instance's entry under /proc/self/fdinfo once the watch is added.
bool inotify_watches(const fs::path& folder) {
  struct stat st {};
  // A folder that does not exist yet counts as not watched, so a caller can poll with this from
  // the moment it creates the folder.
  if (::stat(folder.c_str(), &st) != 0) return false;
  // The kernel prints its own device encoding: the major number above 20 bits of minor.
  std::ostringstream needle;
  // The numbers in fdinfo are hexadecimal without a prefix. For device 8:1 the needle ends in
  // "sdev:800001 ", from 8 << 20 | 1. The spaces at both ends fence the values in, so that inode
  // 12 does not match inside 123.
  needle << std::hex << " ino:" << st.st_ino
         << " sdev:" << ((static_cast<unsigned long>(major(st.st_dev)) << 20) | minor(st.st_dev))
         << ' ';
  // With an error code, a folder that cannot be opened gives an empty range instead of an
  // exception, and the answer is then false.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/self/fdinfo", ec)) {
    std::ifstream info(entry.path());
    // One inotify descriptor lists its watches one per line, so the search goes on past the first
    // "inotify wd:" line.
    for (std::string line; std::getline(info, line);) {
      if (line.starts_with("inotify wd:") && line.find(needle.str()) != std::string::npos)
        return true;
    }
  }
  return false;
}

// Calls the handler on the test's own thread, with no notifier and no debounce, so there is
// nothing to wait for before a check.
class WatcherHandler : public testing::LibraryTest {
 protected:
  // Puts the paths into one single delivery, in the given order and all with the same kind. That
  // lets a test check what the handler does with the rest of a batch when one path is refused.
  void deliver(std::vector<fs::path> paths, DebouncedKind kind = DebouncedKind::Settled) {
    std::vector<DebouncedEvent> batch;
    for (auto& p : paths) batch.push_back({std::move(p), kind});
    handle_library_events(WatcherContext{&events, library, db_path}, WatchDelivery(batch));
  }
  // Drains the sink, so a check sees only what was sent since the previous one. An event reads as
  // its name, a space and its compact JSON, which pins the order of the keys too.
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    for (const auto& e : events.take()) out.push_back(e.name + " " + e.payload.dump());
    return out;
  }
  using Sent = std::vector<std::string>;

  RecordingEventSink events;
};

TEST_F(WatcherHandler, UpsertsMediaFilesThatAppearedOrChanged) {
  // The upper-case extension has to be recognised as well. The files are delivered in this order,
  // and total_songs rises from 1 to 2 with them, so it is counted after each upsert and not once
  // for the batch.
  const auto mp3 = song("Pop/SC12-3 - Marla Venn - Glass.MP3");
  song("Pop/SC12-3 - Marla Venn - Glass.cdg");
  const auto clip = song("Clip - One.mkv");
  deliver({mp3, clip});
  EXPECT_EQ(
      sent(),
      (Sent{
          R"(library-file-added {"filepath":"Pop/SC12-3 - Marla Venn - Glass.MP3","artist":"Marla Venn","title":"Glass","format":"mp3g","total_songs":1})",
          R"(library-file-added {"filepath":"Clip - One.mkv","artist":"Clip","title":"One","format":"mkv","total_songs":2})"}));
  // The .cdg was not part of the delivery. The handler finds it beside the .MP3 and stores its
  // path relative to the library.
  EXPECT_EQ(testing::q_text(*db, "SELECT cdg_path FROM songs WHERE format = 'mp3g'"),
            "Pop/SC12-3 - Marla Venn - Glass.cdg");

  // Still-changing paths, companions, other files, hidden names and folders are left alone.
  const auto growing = song("Growing - Song.mp3");
  // This file is a valid song that exists on disk, so its kind alone keeps it out of the catalog.
  deliver({growing}, DebouncedKind::Changing);
  deliver({song("Pop/late.cdg"), song("notes.txt"), song(".mp3"), library / "Pop"});
  EXPECT_EQ(sent(), Sent{});
  EXPECT_EQ(q_int(*db, "SELECT COUNT(*) FROM songs"), 2);
}

TEST_F(WatcherHandler, TakesOnlyZipsThatHoldAnMp3AndACdg) {
  // The member names differ in case and one lies in a subfolder of the archive, and the pair still
  // counts as complete.
  const auto good = testing::put_zip(library / "Good - Song.zip",
                                     {{"Song.MP3", "audio"}, {"lyrics/Song.CDG", "gfx"}});
  const auto no_cdg = testing::put_zip(library / "No - Cdg.zip", {{"Song.mp3", "audio"}});
  // Both members are missing here, but the log names only the .mp3, so that one is looked for
  // first.
  const auto neither = testing::put_zip(library / "Neither - One.zip", {{"readme.txt", "x"}});
  const auto not_zip = song("Not - Zip.zip", "this is no archive");
  ::testing::internal::CaptureStderr();
  // A refused zip costs one line on stderr and sends no event, which is why a single event is
  // expected for four paths.
  deliver({good, no_cdg, neither, not_zip});
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(sent().size(), 1u);
  EXPECT_EQ(testing::paths_of(*db), std::vector<std::string>{"Good - Song.zip"});
  EXPECT_NE(err.find("catalog: zip " + no_cdg.string() + " rejected: missing .cdg entry"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("catalog: zip " + neither.string() + " rejected: missing .mp3 entry"),
            std::string::npos);
  // Only the start of the line is compared, since the reason after the colon comes from the zip
  // reader.
  EXPECT_NE(err.find("catalog: invalid zip " + not_zip.string() + ": "), std::string::npos);
}

TEST_F(WatcherHandler, RemovesVanishedFilesAndFolders) {
  // These rows have no files behind them, so the handler finds the delivered paths gone from disk.
  for (const char* p : {"Pop/a.mp3", "Pop/b.mp3", "Pop/Sub/c.mp3", "Pop Hits/d.mp3", "e.mp3"}) {
    add_row(p);
  }
  // "Pop" takes the three rows below it, Sub/c.mp3 included, but not "Pop Hits/d.mp3", which
  // shares only the first letters of its name. The last two paths match no row and therefore send
  // no event.
  deliver({library / "e.mp3", library / "Pop", library / "gone.cdg", library / "Empty"});
  EXPECT_EQ(sent(), (Sent{R"(library-file-removed {"filepath":"e.mp3","removed":1})",
                          R"(library-file-removed {"filepath":"Pop","removed":3})"}));
  EXPECT_EQ(paths(), std::vector<std::string>{"Pop Hits/d.mp3"});
}

TEST_F(WatcherHandler, RemovesNothingWhileTheLibraryFolderIsUnreachable) {
  add_row("Pop/a.mp3");
  add_row("/elsewhere/outside.mp3");
  // Renaming the root stands for a drive that was unplugged: the songs look deleted although they
  // are only out of reach. Treating that as a deletion would empty the catalog.
  fs::rename(library, dir.path() / "unplugged");
  deliver({library / "Pop/a.mp3", library});
  const auto got = events.take();
  // Two paths were delivered but one error is sent, and it carries the first of them.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].name, "library-watcher-error");
  EXPECT_EQ(got[0].payload["path"], (library / "Pop/a.mp3").string());
  EXPECT_EQ(got[0].payload["error"], "Library folder is not reachable: " + library.string() +
                                         " — nothing was removed from the catalog");
  EXPECT_EQ(q_int(*db, "SELECT COUNT(*) FROM songs"), 2);

  // Back again: the root's own event still removes nothing, not even rows stored in full.
  fs::rename(dir.path() / "unplugged", library);
  deliver({library});
  // The root exists again but is empty, so Pop/a.mp3 really is gone. Its row still stays, because
  // the delivery names only the root and not the song.
  fs::remove_all(library);
  fs::create_directories(library);
  deliver({library});
  EXPECT_EQ(sent(), Sent{});
  EXPECT_EQ(q_int(*db, "SELECT COUNT(*) FROM songs"), 2);
}

TEST_F(WatcherHandler, ReportsNotifierAndCatalogFailures) {
  // A delivery can hold an error in place of a batch. No file belongs to it, so its payload has no
  // path, unlike the catalog failure below.
  handle_library_events(WatcherContext{&events, library, db_path},
                        WatchDelivery(std::unexpect, "queue overflow"));
  const auto mp3 = song("A - B.mp3");
  handle_library_events(WatcherContext{&events, library, dir.path() / "no" / "such.db"},
                        WatchDelivery(std::vector<DebouncedEvent>{{mp3, DebouncedKind::Settled}}));
  const auto got = events.take();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].payload.dump(), R"({"error":"queue overflow"})");
  EXPECT_EQ(got[1].name, "library-watcher-error");
  EXPECT_EQ(got[1].payload["path"], mp3.string());
  EXPECT_FALSE(got[1].payload["error"].get<std::string>().empty());
}

// The real notifier, with a short debounce so the test stays quick.
class LiveWatcher : public testing::LibraryTest {
 protected:
  // Waits until an event named `name` whose filepath is `filepath` arrives; returns it.
  std::optional<RecordingEventSink::Event> wait_for(const std::string& name,
                                                    const std::string& filepath) {
    std::optional<RecordingEventSink::Event> found;
    // Looks through the events without draining them, so one that arrived before the call is found
    // too, and the order of two events does not matter. The name is compared first, so payloads of
    // other events are not looked into. After 10 seconds the result stays empty.
    wait_until(
        [&] {
          for (const auto& e : events.events()) {
            if (e.name == name && e.payload.value("filepath", "") == filepath) {
              found = e;
              return true;
            }
          }
          return false;
        },
        10s, 20ms);
    return found;
  }

  RecordingEventSink events;
};

TEST_F(LiveWatcher, FollowsCreatedChangedMovedAndDeletedFiles) {
  fs::create_directories(library / "Pop");
  LibraryWatchOptions options;
  options.watch.debounce = 200ms;
  auto watcher = start_watching_library(events, db_path, library, options);
  ASSERT_TRUE(watcher) << watcher.error();
  // Starting the watcher also saves the folder as the library setting.
  EXPECT_EQ(load_library_path(db_path), library);

  song("Pop/Marla Venn - Glass.mp3", "1");
  ASSERT_TRUE(wait_for("library-file-added", "Pop/Marla Venn - Glass.mp3"));
  EXPECT_EQ(q_int(*db, "SELECT file_size FROM songs"), 1);

  // The first "added" event for this same path would satisfy the next wait at once, before the new
  // size had reached the catalog.
  events.take();
  song("Pop/Marla Venn - Glass.mp3", "123");
  ASSERT_TRUE(wait_for("library-file-added", "Pop/Marla Venn - Glass.mp3"));
  EXPECT_EQ(q_int(*db, "SELECT file_size FROM songs"), 3);

  // A rename inside the library is reported as a removal of the old name and an addition of the
  // new one.
  fs::rename(library / "Pop/Marla Venn - Glass.mp3", library / "Pop/Marla Venn - Rain.mp3");
  ASSERT_TRUE(wait_for("library-file-removed", "Pop/Marla Venn - Glass.mp3"));
  ASSERT_TRUE(wait_for("library-file-added", "Pop/Marla Venn - Rain.mp3"));

  // A folder made after the start is watched too: the song comes after the watch is set, so
  // only that watch can see it.
  fs::create_directories(library / "New/Deeper");
  ASSERT_TRUE(wait_until([&] { return inotify_watches(library / "New/Deeper"); }, 10s));
  testing::put_zip(library / "New/Deeper/Orrin Pell - Rain.zip",
                   {{"a.mp3", "audio"}, {"a.cdg", "gfx"}});
  ASSERT_TRUE(wait_for("library-file-added", "New/Deeper/Orrin Pell - Rain.zip"));

  // A folder moved out of the library takes its songs along in one event.
  fs::rename(library / "New", dir.path() / "Moved Away");
  // The event names the folder that left and not the song in it; the count of 1 is the zip in
  // New/Deeper.
  auto removed = wait_for("library-file-removed", "New");
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->payload["removed"], 1);

  fs::remove(library / "Pop/Marla Venn - Rain.mp3");
  ASSERT_TRUE(wait_for("library-file-removed", "Pop/Marla Venn - Rain.mp3"));
  EXPECT_EQ(q_int(*db, "SELECT COUNT(*) FROM songs"), 0);
  watcher->reset();  // stops the threads
}

// A folder that arrives with songs already in it (an album folder moved in, or one filled
// before its own watch was set) brings them into the catalog.
TEST_F(LiveWatcher, AFolderThatArrivesFullBringsItsSongsIn) {
  LibraryWatchOptions options;
  options.watch.debounce = 200ms;
  auto watcher = start_watching_library(events, db_path, library, options);
  ASSERT_TRUE(watcher) << watcher.error();

  const fs::path outside = dir.path() / "Album";
  fs::create_directories(outside / "Disc 2");
  std::ofstream(outside / "Zoe Park - Cafe Rain.mp3", std::ios::binary) << "audio";
  std::ofstream(outside / "Disc 2" / "Zoe Park - Night Bus.mp3", std::ios::binary) << "audio";
  // The album is filled outside and moved in by one rename, so the kernel reports only the folder.
  // The songs inside cause no events of their own and are found only if the arriving folder is
  // scanned, down to "Disc 2".
  fs::rename(outside, library / "Album");
  ASSERT_TRUE(wait_for("library-file-added", "Album/Zoe Park - Cafe Rain.mp3"));
  ASSERT_TRUE(wait_for("library-file-added", "Album/Disc 2/Zoe Park - Night Bus.mp3"));
  EXPECT_EQ(q_int(*db, "SELECT COUNT(*) FROM songs"), 2);
  watcher->reset();
}

// An exception in the handler costs that one delivery, with one line on stderr; the watcher
// keeps watching and hands over the next change.
TEST_F(LiveWatcher, AHandlerThatThrowsIsLoggedAndWatchingGoesOn) {
  // The handler runs on a watcher thread, so this mutex guards both deliveries and second_seen.
  // They are declared before the watcher, which holds references to them, and so outlive it.
  std::mutex mutex;
  std::condition_variable cv;
  int deliveries = 0;
  bool second_seen = false;
  WatchOptions options;
  options.debounce = 100ms;
  ::testing::internal::CaptureStderr();
  auto watcher = watch_folder_recursive(library, options, [&](const WatchDelivery& d) {
    std::lock_guard<std::mutex> g(mutex);
    ++deliveries;
    // Notifies before the throw, as nothing after it runs for the first delivery. The lock is
    // released while the exception unwinds, and only then can the waiting test go on.
    cv.notify_all();
    if (deliveries == 1) throw std::runtime_error("catalog exploded");
    if (!d) return;
    // Looks for the path instead of counting deliveries, because one file may cause more than one.
    for (const auto& e : *d) second_seen = second_seen || e.path == library / "second.mp3";
  });
  ASSERT_TRUE(watcher) << watcher.error();
  song("first.mp3");
  // The result is kept for later instead of being asserted here, so that a timeout still reaches
  // the lines that stop the watcher and end the stderr capture.
  bool first = false;
  {
    std::unique_lock<std::mutex> g(mutex);
    first = cv.wait_for(g, 10s, [&] { return deliveries >= 1; });
  }
  // Written only after the first delivery has been seen; otherwise the debounce could put both
  // files into the batch that is lost to the exception.
  song("second.mp3");
  bool second = false;
  {
    std::unique_lock<std::mutex> g(mutex);
    second = cv.wait_for(g, 10s, [&] { return second_seen; });
  }
  // Stops the threads before the captured text is fetched, so that no line can be written after
  // that.
  watcher->reset();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(first);
  EXPECT_TRUE(second);
  EXPECT_NE(err.find("library-watcher: a folder change could not be handled: catalog exploded\n"),
            std::string::npos)
      << err;
}

TEST_F(LiveWatcher, RefusesAFolderThatIsNotADirectory) {
  const auto file = song("file.mp3");
  auto r = start_watching_library(events, db_path, file);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Library path is not a directory: " + file.string());
  // The folder is checked before it is saved, so a refused start leaves no setting behind.
  EXPECT_FALSE(load_library_path(db_path));
}

TEST(LibraryRootMissing, EmitsTheFolderAfterTheDelay) {
  RecordingEventSink events;
  emit_library_root_missing(events, "/media/usb/Karaoke", 0ms);
  const auto got = events.take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].name, "library-root-missing");
  // The payload is a bare JSON string and not an object, hence the quotes in the expected text.
  EXPECT_EQ(got[0].payload.dump(), R"("/media/usb/Karaoke")");
}

}  // namespace
}  // namespace orv::library
