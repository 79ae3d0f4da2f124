// End to end through the real program, headless, with the stem service as a fake on 127.0.0.1:
// a generated song is queued, the worker submits it, the finished job is downloaded for review,
// previewed on the karaoke output and added to the library, where the watcher makes it a song.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/console_session.hpp"
#include "support/fake_service.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "zip/zip_writer.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orv::testing;
using namespace std::chrono_literals;
using nlohmann::json;

std::string zip_bytes(const fs::path& where) {
  auto made = orv::zip::write_zip_file(
      where, {{"result.cdg", std::string(96, 'c')}, {"result.mp3", std::string(4000, 'm')}},
      orv::SysTime{});
  EXPECT_TRUE(made) << made.error();
  return read_text_file(where);
}

TEST(StemsConsole, AQueuedSongComesBackAsALibrarySongUnderItsTrackName) {
  TempDir home("orv-stems-console");
  const fs::path library = home / "Karaoke";
  // The stem folder is there from an earlier add: the watcher does not look into a folder that
  // appears with files already in it.
  fs::create_directories(library / "Nimbral");
  const fs::path song = home / "song.mp3";
  std::ofstream(song) << std::string(2000, 's');

  FakeService service;
  service.route("GET", "/api/tracks", FakeResponse{.body = R"({"tracks":[]})"});
  service.route("POST", "/api/jobs", FakeResponse{.body = R"({"id":"job-77"})"});
  service.route("GET", "/api/jobs/job-77",
                FakeResponse{.body = R"({"id":"job-77","output_key":"jobs/job-77/result.zip"})"});
  service.route("GET", "/api/jobs/job-77/download",
                FakeResponse{.body = zip_bytes(home / "result.zip")});
  service.route("POST", "/api/retitle", FakeResponse{.body = std::string(96, 'N')});
  ::setenv("ORVELLA_NIMBRAL_URL", service.base_url().c_str(), 1);
  Child c = spawn_orvella({"--headless", "--console-port", "0"}, home.path());
  ::unsetenv("ORVELLA_NIMBRAL_URL");
  auto console = read_console_line(c.out);
  ASSERT_TRUE(console.has_value());
  {
    ConsoleSession s(*console);
    ASSERT_TRUE(s.open());
    s.ok("set_app_setting", {{"key", "nimbral_api_key"}, {"value", "console-key"}});
    s.ok("start_library_watcher", {{"libraryPath", library.string()}});
    s.ok("nb_queue_add",
         {{"items",
           {{{"path", song.string()}, {"artist", "Marla Venn"}, {"title", "Glass: Harbour?"}}}}});

    // The worker submits the song and names the new job.
    ASSERT_TRUE(wait_until([&] { return s.ok("nb_track_meta").contains("job-77"); }, 20s, 50ms));
    EXPECT_EQ(s.ok("nb_track_meta")["job-77"].dump(),
              R"({"artist":"Marla Venn","seq":1,"title":"Glass Harbour"})");
    ASSERT_TRUE(wait_until([&] { return s.ok("nb_queue_list")["items"].empty(); }, 20s, 50ms))
        << s.ok("nb_queue_list").dump();

    const json held = s.ok("nb_cloud_download", {{"jobId", "job-77"}, {"dest", "pending"}});
    EXPECT_EQ(held, (home / "com.orvella.host" / "Nimbral Pending" /
                     "NB-0001 - Marla Venn - Glass Harbour.zip")
                        .string());
    EXPECT_EQ(s.ok("nb_local_state").dump(), R"({"job-77":"pending"})");
    EXPECT_EQ(s.ok("nb_preview_main", {{"jobId", "job-77"}}), nullptr);

    const fs::path added = library / "Nimbral" / "NB-0001 - Marla Venn - Glass Harbour.zip";
    EXPECT_EQ(s.ok("nb_pending_add_to_library", {{"jobId", "job-77"}}), added.string());
    EXPECT_TRUE(fs::is_regular_file(added));
    EXPECT_EQ(s.ok("nb_local_state").dump(), R"({"job-77":"library"})");
    ASSERT_TRUE(wait_until(
        [&] {
          const json found =
              s.ok("search_songs_cmd", {{"query", "harbour"}, {"page", 1}, {"pageSize", 5}});
          return found["songs"].size() == 1 &&
                 found["songs"][0]["filepath"] == "Nimbral/" + added.filename().string();
        },
        20s, 50ms));
  }
  // The upload carried the song; the retitle the track's code.
  bool uploaded = false, retitled = false;
  for (const auto& r : service.requests()) {
    if (r.method == "POST" && r.path == "/api/jobs") uploaded = r.body == std::string(2000, 's');
    if (r.path == "/api/retitle") retitled = r.query.find("code=NB-0001") != std::string::npos;
    EXPECT_EQ(r.header("Authorization"), "Bearer console-key") << r.path;
  }
  EXPECT_TRUE(uploaded);
  EXPECT_TRUE(retitled);
  stop_orvella(c);
}

}  // namespace
