/*
 * Checks how window states are written as JSON, read back, and kept between runs by a store.
 * Damage is handled at two levels: a bad record is skipped and named, while a document that is not
 * an object is an error, which the store treats as having no states. The store works in memory
 * between load and save, and tracks whether anything needs writing. Some windows are excluded by
 * label, both when states are put and when they are loaded.
 */
#include "shell/window_state.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/files.hpp"

namespace orv::shell {
namespace {

namespace fs = std::filesystem;

// The values are x, y, width, height, maximized, visible, decorated and fullscreen. The negative x
// is deliberate input: a window may start left of the origin.
const WindowState kMain{-20, 40, 1300, 850, true, true, true, false};

TEST(WindowStateJson, WritesIndentedSortedLabelsWithFieldsInOrderAndReadsThemBack) {
  // Given with main first, yet the text lists lyrics first, because labels are written in sorted
  // order.
  WindowStates states{{"main", kMain},
                      {"lyrics", WindowState{5, 6, 800, 600, false, false, false, true}}};
  const std::string text = window_states_json(states);
  EXPECT_EQ(text,
            "{\n"
            "  \"lyrics\": {\n"
            "    \"x\": 5,\n    \"y\": 6,\n    \"width\": 800,\n    \"height\": 600,\n"
            "    \"maximized\": false,\n    \"visible\": false,\n    \"decorated\": false,\n"
            "    \"fullscreen\": true\n"
            "  },\n"
            "  \"main\": {\n"
            "    \"x\": -20,\n    \"y\": 40,\n    \"width\": 1300,\n    \"height\": 850,\n"
            "    \"maximized\": true,\n    \"visible\": true,\n    \"decorated\": true,\n"
            "    \"fullscreen\": false\n"
            "  }\n"
            "}\n");
  auto parsed = parse_window_states(text);
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_EQ(parsed->states, states);
  EXPECT_TRUE(parsed->skipped.empty());
}

TEST(WindowStateJson, SkipsUnusableRecordsAndKeepsTheRest) {
  const std::string good =
      R"({"x":1,"y":2,"width":3,"height":4,"maximized":false,"visible":true,"decorated":true,"fullscreen":false})";
  struct Case {
    const char* label;
    std::string record;
  };
  // The object rows each spoil one field of the good record. 4294967296 is 2 to the power 32, so
  // it does not fit a 32-bit integer and must be refused, not wrapped to 0. A 0 is likewise not
  // accepted for a flag.
  const Case cases[] = {
      {"missing",
       R"({"x":1,"y":2,"width":3,"height":4,"maximized":false,"visible":true,"decorated":true})"},
      {"text_width",
       R"({"x":1,"y":2,"width":"3","height":4,"maximized":false,"visible":true,"decorated":true,"fullscreen":false})"},
      {"zero_height",
       R"({"x":1,"y":2,"width":3,"height":0,"maximized":false,"visible":true,"decorated":true,"fullscreen":false})"},
      {"negative_width",
       R"({"x":1,"y":2,"width":-3,"height":4,"maximized":false,"visible":true,"decorated":true,"fullscreen":false})"},
      {"huge_x",
       R"({"x":4294967296,"y":2,"width":3,"height":4,"maximized":false,"visible":true,"decorated":true,"fullscreen":false})"},
      {"fraction",
       R"({"x":1.5,"y":2,"width":3,"height":4,"maximized":false,"visible":true,"decorated":true,"fullscreen":false})"},
      {"number_flag",
       R"({"x":1,"y":2,"width":3,"height":4,"maximized":0,"visible":true,"decorated":true,"fullscreen":false})"},
      {"not_object", "[1,2]"},
  };
  for (const auto& c : cases) {
    // Puts the bad record next to a good one, to show that the skip does not cost the neighbour.
    auto parsed =
        parse_window_states(R"({"main":)" + good + R"(,")" + c.label + R"(":)" + c.record + "}");
    ASSERT_TRUE(parsed.has_value()) << c.label;
    EXPECT_EQ(parsed->skipped, std::vector<std::string>{c.label});
    ASSERT_EQ(parsed->states.size(), 1u) << c.label;
    EXPECT_EQ(parsed->states.at("main"), (WindowState{1, 2, 3, 4, false, true, true, false}));
  }
}

TEST(WindowStateJson, RefusesADocumentThatIsNotAnObject) {
  for (const char* text : {"", "[]", "null", "{\"main\":", "\"main\""}) {
    EXPECT_FALSE(parse_window_states(text).has_value()) << text;
  }
}

class WindowStateStoreTest : public ::testing::Test {
 protected:
  // The name holds only the process id, so these tests share one path when run in one process.
  // Clearing it before and after each test keeps them independent.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("orv-winstate-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path file() const { return dir_ / std::string(kWindowStateFile); }
  fs::path dir_;
};

TEST_F(WindowStateStoreTest, KeepsStatesAcrossRunsButNeverThePreviewOrShortcuts) {
  {
    WindowStateStore store(file());
    // A missing file is the normal first run and leaves the store empty.
    store.load();  // no file yet
    EXPECT_FALSE(store.get("main").has_value());
    store.put("main", kMain);
    // Excluded labels are dropped without an error; the store is dirty below because of main.
    store.put("preview", kMain);
    store.put("shortcuts", kMain);
    EXPECT_TRUE(store.dirty());
    ASSERT_TRUE(store.save().has_value());
    EXPECT_FALSE(store.dirty());
    store.put("main", kMain);  // unchanged: nothing to write
    EXPECT_FALSE(store.dirty());
  }
  // No temporary file may remain next to the state file after a save.
  EXPECT_FALSE(fs::exists(file().string() + ".tmp"));
  // A second store on the same file plays the part of the next run.
  WindowStateStore next(file());
  next.load();
  EXPECT_EQ(next.get("main"), kMain);
  EXPECT_FALSE(next.get("preview").has_value());
  EXPECT_FALSE(next.get("shortcuts").has_value());
  EXPECT_FALSE(next.remembers("preview"));
  // The answer depends on the label and not on stored data: no state for lyrics was ever put.
  EXPECT_TRUE(next.remembers("lyrics"));
}

TEST_F(WindowStateStoreTest, AMalformedFileStartsEmptyAndIsReplacedOnSave) {
  // Cut off in the middle of a record, as an interrupted write could leave it.
  std::ofstream(file()) << "{\"main\": {\"x\": 1";
  WindowStateStore store(file());
  store.load();
  EXPECT_FALSE(store.get("main").has_value());
  EXPECT_EQ(*read_file(file()), "{\"main\": {\"x\": 1");  // left alone until a save
  store.put("main", kMain);
  ASSERT_TRUE(store.save().has_value());
  WindowStateStore again(file());
  again.load();
  EXPECT_EQ(again.get("main"), kMain);
}

TEST_F(WindowStateStoreTest, IgnoresStatesOfExcludedWindowsFoundInTheFile) {
  // Written straight to the file, past the filter in put(), so load() has to drop the preview
  // itself.
  std::ofstream(file()) << window_states_json({{"preview", kMain}, {"rotation", kMain}});
  WindowStateStore store(file());
  store.load();
  EXPECT_FALSE(store.get("preview").has_value());
  EXPECT_EQ(store.get("rotation"), kMain);
}

}  // namespace
}  // namespace orv::shell
