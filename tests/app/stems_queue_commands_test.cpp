// The upload queue through the real start-up and command table: the file restored at start,
// a bad file set aside, and the commands' arguments, answers and event.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "startup_harness.hpp"

namespace orv::app::testing {
namespace {

using ::testing::HasSubstr;

constexpr const char* kSaved =
    R"({"items":[{"id":"9-1","path":"/m/a.mp3","artist":"A","title":"T","hq":true}]})";

TEST(StemsQueueCommands, StartRestoresTheSavedQueue) {
  TempHome home;
  fs::create_directories(home.data());
  write_text(home.data() / "nb_upload_queue.json", kSaved);
  StartedApp app(home);
  app.start();
  auto listed = app.call("nb_queue_list");
  ASSERT_TRUE(listed.ok) << listed.value.dump();
  EXPECT_EQ(
      listed.value.dump(),
      R"({"items":[{"artist":"A","harmony":false,"hq":true,"id":"9-1","online_lyrics":false,)"
      R"("path":"/m/a.mp3","title":"T","title_screen":""}],"lastError":null,"uploading":null})");
}

TEST(StemsQueueCommands, StartSetsABadFileAsideAndAddsWithoutDestroyingIt) {
  TempHome home;
  fs::create_directories(home.data());
  const std::string bad = R"({"items":[{"id":"9-1","path":"/m/a.mp3","artist":"A"}]})";
  write_text(home.data() / "nb_upload_queue.json", bad);
  StartedApp app(home);
  app.start();
  EXPECT_EQ(app.call("nb_queue_list").value["items"].size(), 0u);

  auto added = app.call("nb_queue_add", R"({"items":[{"path":"/m/new.mp3","title":"N"}]})");
  ASSERT_TRUE(added.ok) << added.value.dump();
  ASSERT_EQ(added.value["items"].size(), 1u);
  EXPECT_THAT(added.value["items"][0]["id"].get<std::string>(), ::testing::EndsWith("-1"));
  int set_aside = 0;
  for (const auto& e : fs::directory_iterator(home.data())) {
    const auto name = e.path().filename().string();
    if (name.starts_with("nb_upload_queue.corrupt-")) {
      ++set_aside;
      EXPECT_EQ(read_text(e.path()), bad);
    }
  }
  EXPECT_EQ(set_aside, 1);
  bool told = false;
  for (const auto& e : app.events().events())
    if (e.name == "nb-queue-changed") told = e.payload == added.value;
  EXPECT_TRUE(told);
}

TEST(StemsQueueCommands, MalformedItemsAreRefusedBeforeAnythingChanges) {
  TempHome home;
  StartedApp app(home);
  app.start();
  for (const char* args : {R"({"items":[{"artist":"no path"}]})", R"({"items":{"path":"/a"}})",
                           R"({"items":[{"path":"/a","hq":"yes"}]})", "{}"}) {
    SCOPED_TRACE(args);
    auto refused = app.call("nb_queue_add", args);
    EXPECT_FALSE(refused.ok);
    EXPECT_THAT(refused.value.get<std::string>(), HasSubstr("items"));
  }
  EXPECT_FALSE(fs::exists(home.data() / "nb_upload_queue.json"));
  auto removed = app.call("nb_queue_remove", R"({"id":"nope"})");
  ASSERT_TRUE(removed.ok);
  EXPECT_EQ(removed.value["items"].size(), 0u);
  EXPECT_EQ(app.call("nb_queue_remove", "{}").value,
            "command nb_queue_remove missing required key id");
}

}  // namespace
}  // namespace orv::app::testing
