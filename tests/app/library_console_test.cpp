// The library commands as an operator drives them: the real program, headless, over its
// console's WebSocket. A generated tree of songs is set as the library folder and scanned (the
// progress arrives as events), searched, counted, renamed, audited and quarantined, and
// exported as a songbook; after a restart the folder and its watcher are back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/console_session.hpp"
#include "shell/test_client.hpp"
#include "zip/zip_writer.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace orv::testing;

class LibraryConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("orv-library-console-" + std::to_string(::getpid()));
    fs::remove_all(home_);
    library_ = home_ / "Karaoke";
    make_library();
  }
  void TearDown() override { fs::remove_all(home_); }

  void put(const std::string& rel, const std::string& bytes) {
    fs::create_directories((library_ / rel).parent_path());
    std::ofstream(library_ / rel, std::ios::binary) << bytes;
  }
  void put_zip(const std::string& rel) {
    fs::create_directories((library_ / rel).parent_path());
    auto r = orv::zip::write_zip_file(
        library_ / rel, {{"song.mp3", std::string(4000, 'm')}, {"song.cdg", std::string(96, 'c')}},
        orv::SysTime{});
    ASSERT_TRUE(r) << r.error();
  }
  // A small karaoke folder: pairs, a zip song, a video, a broken zip.
  void make_library() {
    put("SC1001-01 - Marla Venn - Glass.mp3", std::string(3000, 'a'));
    put("SC1001-01 - Marla Venn - Glass.cdg", std::string(96, 'g'));
    put("Pop/Zoë Park - Café Rain.mp3", std::string(3000, 'b'));
    put("Pop/Zoë Park - Café Rain.cdg", std::string(96, 'g'));
    put_zip("Pop/Orrin Pell - Night Train.zip");
    put("Video/Glass Harbour - Neon.mp4", std::string(5000, 'v'));
    put("Broken/Lost Boys - Rain, Again.zip", "this is not a zip");
  }

  // One run of the program: `body` drives it, then SIGTERM ends it.
  template <typename F>
  void run_once(F&& body) {
    Child c = spawn_orvella({"--headless", "--console-port", "0"}, home_);
    auto console = read_console_line(c.out);
    if (console) {
      ConsoleSession session(*console);
      EXPECT_TRUE(session.open());
      if (session.open()) body(session);
    }
    stop_orvella(c);
  }

  fs::path home_;
  fs::path library_;
};

TEST_F(LibraryConsole, AnOperatorSetsUpScansRepairsAndExportsTheLibrary) {
  const std::string folder = library_.string();
  const fs::path songbook = home_ / "songbook.csv";
  run_once([&](ConsoleSession& s) {
    EXPECT_EQ(s.ok("get_library_path_cmd"), nullptr);
    EXPECT_EQ(s.ok("start_library_watcher", {{"libraryPath", folder}}), nullptr);
    s.take_events();

    const json summary = s.ok("scan_library_cmd", {{"libraryPath", folder}});
    // The scan takes zips as they are; the audit finds the broken one below.
    EXPECT_EQ(summary.dump(), R"({"songs_imported":5,"total_songs":5,"warning":null})");
    std::vector<std::string> phases;
    for (const auto& e : s.take_events()) {
      if (e["event"] == "scan-progress") phases.push_back(e["payload"]["phase"]);
    }
    EXPECT_EQ(phases,
              (std::vector<std::string>{"scanning", "scanning", "importing", "importing", "done"}));

    const json found = s.ok("search_songs_cmd", {{"query", "cafe"}, {"page", 1}, {"pageSize", 20}});
    ASSERT_EQ(found["songs"].size(), 1u);
    EXPECT_EQ(found["songs"][0]["title"], "Café Rain");
    const json stats = s.ok("get_library_stats_cmd");
    EXPECT_EQ(stats["total_songs"], 5);
    EXPECT_EQ(stats["unparsed"], 0);
    EXPECT_EQ(stats["distinct_artists"], 5);
    EXPECT_EQ(stats["brands"].dump(), R"([["SC",1]])");

    // The file takes its standard name, its CD+G companion along.
    const json glass = s.ok("search_songs_cmd",
                            {{"query", "glass marla"}, {"page", 1}, {"pageSize", 5}})["songs"][0];
    const json renamed = s.ok("rename_song_file_to_cmd",
                              {{"songId", glass["id"]}, {"newName", "Marla Venn - Glass"}});
    EXPECT_EQ(renamed, "Marla Venn - Glass.mp3");
    EXPECT_TRUE(fs::exists(library_ / "Marla Venn - Glass.mp3"));
    EXPECT_TRUE(fs::exists(library_ / "Marla Venn - Glass.cdg"));
    EXPECT_FALSE(fs::exists(library_ / "SC1001-01 - Marla Venn - Glass.mp3"));

    // The broken zip is found and set aside beside the library.
    const json issues = s.ok("audit_library_cmd");
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0]["filepath"], "Broken/Lost Boys - Rain, Again.zip");
    const json outcome = s.ok("quarantine_files_cmd",
                              {{"relPaths", {issues[0]["filepath"]}}, {"reason", "corrupt"}});
    EXPECT_EQ(outcome["moved"], json::array({"Broken/Lost Boys - Rain, Again.zip"}));
    EXPECT_TRUE(
        fs::exists(home_ / "Karaoke - Quarantine/corrupt/Broken/Lost Boys - Rain, Again.zip"));

    // The interface rescans after a quarantine: the set-aside file's row goes, the renamed one
    // stays as it is.
    EXPECT_EQ(s.ok("scan_library_cmd", {{"libraryPath", folder}}).dump(),
              R"({"songs_imported":0,"total_songs":4,"warning":null})");
    EXPECT_EQ(s.ok("export_songbook_cmd", {{"path", songbook.string()}}), 4);
    // The interface starts the watcher again after a scan.
    EXPECT_EQ(s.ok("start_library_watcher", {{"libraryPath", folder}}), nullptr);
  });

  std::ifstream in(songbook, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text,
            "Artist,Title\n"
            "Glass Harbour,Neon\n"
            "Marla Venn,Glass\n"
            "Orrin Pell,Night Train\n"
            "Zoë Park,Café Rain\n");

  run_once([&](ConsoleSession& s) {
    EXPECT_EQ(s.ok("get_library_path_cmd"), folder);
    EXPECT_EQ(s.ok("get_library_watcher_status"),
              (json{{"running", true}, {"library_path", folder}}));
    EXPECT_EQ(s.ok("get_song_count_cmd"), 4);
    // The renamed file is what the catalog holds.
    const json glass = s.ok("search_songs_cmd", {{"query", "glass"}, {"page", 1}, {"pageSize", 5}});
    bool renamed_row = false;
    for (const auto& song : glass["songs"])
      renamed_row = renamed_row || song["filepath"] == "Marla Venn - Glass.mp3";
    EXPECT_TRUE(renamed_row) << glass.dump();
  });
}

}  // namespace
