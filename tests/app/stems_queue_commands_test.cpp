// The upload queue through the real start-up and command table: the file restored at start,
// a bad file set aside, and the commands' arguments, answers and event.
#include <SQLiteCpp/Statement.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>

#include "catalog/host_tables.hpp"
#include "catalog/init.hpp"
#include "startup_harness.hpp"
#include "support/fake_service.hpp"
#include "support/wait.hpp"

namespace orv::app::testing {
namespace {

using ::testing::HasSubstr;

// Leaves out harmony, online_lyrics and title_screen; the restored item is expected to list them
// as false, false and an empty string.
constexpr const char* kSaved =
    R"({"items":[{"id":"9-1","path":"/m/a.mp3","artist":"A","title":"T","hq":true}]})";

TEST(StemsQueueCommands, StartRestoresTheSavedQueue) {
  TempHome home;
  fs::create_directories(home.data());
  // The file has to be in the data folder before the app starts, because the queue is read back at
  // start-up. The folder is made first, since nothing has run yet that would create it.
  write_text(home.data() / "nb_upload_queue.json", kSaved);
  StartedApp app(home);
  app.start();
  auto listed = app.call("nb_queue_list");
  ASSERT_TRUE(listed.ok) << listed.value.dump();
  // The worker may already have told why it cannot upload (no key), so only the items count.
  EXPECT_EQ(listed.value["items"].dump(),
            R"([{"artist":"A","harmony":false,"hq":true,"id":"9-1","online_lyrics":false,)"
            R"("path":"/m/a.mp3","title":"T","title_screen":""}])");
}

TEST(StemsQueueCommands, StartSetsABadFileAsideAndAddsWithoutDestroyingIt) {
  TempHome home;
  fs::create_directories(home.data());
  // Well-formed JSON whose one item has no title, unlike kSaved. One bad item is enough for the
  // whole file to be refused: the queue below lists no items rather than a partly restored one.
  const std::string bad = R"({"items":[{"id":"9-1","path":"/m/a.mp3","artist":"A"}]})";
  write_text(home.data() / "nb_upload_queue.json", bad);
  StartedApp app(home);
  app.start();
  EXPECT_EQ(app.call("nb_queue_list").value["items"].size(), 0u);

  // An item given to the add command needs no artist, unlike the address of the song, which the
  // refusal test below shows to be required.
  auto added = app.call("nb_queue_add", R"({"items":[{"path":"/m/new.mp3","title":"N"}]})");
  ASSERT_TRUE(added.ok) << added.value.dump();
  ASSERT_EQ(added.value["items"].size(), 1u);
  // Only the ending of the id is fixed here: the new item is number 1, and whatever stands before
  // the dash is left open.
  EXPECT_THAT(added.value["items"][0]["id"].get<std::string>(), ::testing::EndsWith("-1"));
  int set_aside = 0;
  // The name the bad file gets has a part after the prefix that the test cannot know, so the
  // folder is searched. The content must match byte for byte, and the count shows that the later
  // add neither lost the copy nor made a second one.
  for (const auto& e : fs::directory_iterator(home.data())) {
    const auto name = e.path().filename().string();
    if (name.starts_with("nb_upload_queue.corrupt-")) {
      ++set_aside;
      EXPECT_EQ(read_text(e.path()), bad);
    }
  }
  EXPECT_EQ(set_aside, 1);
  // The worker may tell of the queue again afterwards (it cannot upload without a key): the add's
  // own event is one of those told.
  bool told = false;
  // The event carries the same JSON as the command's answer, so the whole payload is compared and
  // not just the name.
  for (const auto& e : app.events().events())
    if (e.name == "nb-queue-changed" && e.payload == added.value) told = true;
  EXPECT_TRUE(told);
}

TEST(StemsQueueCommands, TheWorkerUploadsARestoredSongAndNamesTheJob) {
  TempHome home;
  orv::testing::FakeService service;
  // The track list is empty and the upload answers with the id job-1. That id is the key under
  // which the song's details are looked up in the catalog at the end of the test.
  service.route("GET", "/api/tracks", orv::testing::FakeResponse{.body = R"({"tracks":[]})"});
  service.route("POST", "/api/jobs", orv::testing::FakeResponse{.body = R"({"id":"job-1"})"});
  ::setenv("ORVELLA_NIMBRAL_URL", service.base_url().c_str(), 1);
  fs::create_directories(home.data());
  write_text(home.data() / "song.mp3", "mp3 bytes");
  {
    // The key has to be in the catalog before the app starts, as the worker cannot upload without
    // one. The block ends the test's own connection before the app works with the same database
    // file.
    auto db = catalog::open_catalog_db(home.data() / "karaoke_catalog.db");
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(catalog::ensure_app_settings_table(*db));
    ASSERT_TRUE(catalog::write_app_setting(*db, "nimbral_api_key", "nk"));
  }
  const std::string song = (home.data() / "song.mp3").string();
  // Built as JSON rather than pasted text so that the path is escaped properly. The extra pair of
  // braces around the item matters: it makes "items" an array holding one object instead of the
  // object itself.
  write_text(
      home.data() / "nb_upload_queue.json",
      nlohmann::ordered_json{
          {"items",
           {{{"id", "9-1"}, {"path", song}, {"artist", "Some Artist"}, {"title", "Some Title"}}}}}
          .dump());
  StartedApp app(home);
  app.start();
  // Asserted and not just expected, because the next line indexes the second recorded request,
  // which must carry the bytes of song.mp3 as its body.
  ASSERT_TRUE(service.wait_for_requests(2));
  EXPECT_EQ(service.requests()[1].body, "mp3 bytes");
  // The queue empties once the upload is accepted and the job is named.
  const bool emptied = orv::testing::wait_until(
      [&] {
        // An event with an empty list is the sign that the upload went through; other queue events
        // may come before it, so all recorded ones are searched on every poll.
        for (const auto& e : app.events().events())
          if (e.name == "nb-queue-changed" && e.payload["items"].empty()) return true;
        return false;
      },
      std::chrono::seconds(10), std::chrono::milliseconds(25));
  ASSERT_TRUE(emptied);
  app.stop();
  ::unsetenv("ORVELLA_NIMBRAL_URL");
  // The emptied queue stays on disk as an empty list, indented by two spaces; the file is not
  // deleted.
  EXPECT_EQ(read_text(home.data() / "nb_upload_queue.json"), "{\n  \"items\": []\n}");
  auto db = catalog::open_catalog_db(home.data() / "karaoke_catalog.db");
  ASSERT_TRUE(db);
  // The row joins both sides of the upload: job_id comes from the service's answer, the artist
  // from the queue item. It is the first row of a new table, hence seq 1.
  SQLite::Statement row(*db, "SELECT seq, artist, title FROM nb_track_meta WHERE job_id = 'job-1'");
  ASSERT_TRUE(row.executeStep());
  EXPECT_EQ(row.getColumn(0).getInt64(), 1);
  EXPECT_EQ(row.getColumn(1).getString(), "Some Artist");
}

TEST(StemsQueueCommands, MalformedItemsAreRefusedBeforeAnythingChanges) {
  TempHome home;
  StartedApp app(home);
  app.start();
  // In turn: an item without a path, "items" as an object instead of an array, hq as text instead
  // of a boolean, and no "items" at all. Each refusal must mention "items", so the caller can tell
  // which argument was wrong.
  for (const char* args : {R"({"items":[{"artist":"no path"}]})", R"({"items":{"path":"/a"}})",
                           R"({"items":[{"path":"/a","hq":"yes"}]})", "{}"}) {
    SCOPED_TRACE(args);
    auto refused = app.call("nb_queue_add", args);
    EXPECT_FALSE(refused.ok);
    EXPECT_THAT(refused.value.get<std::string>(), HasSubstr("items"));
  }
  // The refused adds wrote no queue file. Checked before the remove command runs, so that only the
  // adds can be answerable for it.
  EXPECT_FALSE(fs::exists(home.data() / "nb_upload_queue.json"));
  // Removing an id that is not in the queue is no error: the answer is the unchanged list, here an
  // empty one.
  auto removed = app.call("nb_queue_remove", R"({"id":"nope"})");
  ASSERT_TRUE(removed.ok);
  EXPECT_EQ(removed.value["items"].size(), 0u);
  EXPECT_EQ(app.call("nb_queue_remove", "{}").value,
            "command nb_queue_remove missing required key id");
}

}  // namespace
}  // namespace orv::app::testing
