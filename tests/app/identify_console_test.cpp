// End to end through the real program, headless: three generated break tracks in deck A's
// playlist are identified against fake AcoustID and MusicBrainz services on 127.0.0.1; the
// console sees the progress events and the playlist shows the names written back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "app/console_session.hpp"
#include "dj/dj_test_audio.hpp"
#include "shell/test_client.hpp"
#include "support/fake_service.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orv::testing;
using nlohmann::json;

// Gives a test its own data folder, named after the process id so that test programs running side
// by side don't share one. The tests in one process would reuse the same path, so it is emptied
// before and removed after each.
class IdentifyConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("orv-identify-" + std::to_string(::getpid()));
    fs::remove_all(home_);
    fs::create_directories(home_ / "music");
  }
  // Environment variables belong to the whole process, so they are dropped here; otherwise a later
  // test's child could inherit the address of a fake service that no longer exists. This also runs
  // when an ASSERT ends the test early.
  void TearDown() override {
    ::unsetenv("ORVELLA_ACOUSTID_URL");
    ::unsetenv("ORVELLA_MUSICBRAINZ_URL");
    fs::remove_all(home_);
  }
  fs::path home_;
};

// A status other than 200 is recorded as a failure with the body, and parsing still goes on; a
// body that is not JSON then throws, which also fails the test. The caller gets the whole
// envelope, such as {"ok":3}.
json invoke_json(const Console& console, const std::string& command, const json& args) {
  const auto r = invoke(console.port, command, args.dump(), console.key);
  EXPECT_EQ(r.status, 200) << r.body;
  return json::parse(r.body);
}

TEST_F(IdentifyConsole, BreakTracksAreNamedBySoundThroughTheConsole) {
  FakeService acoustid, musicbrainz;
  // The answer is chosen by the duration in the request body, the one thing that tells the tracks
  // apart here. The trailing & keeps "duration=6" from also matching 60 or 65.
  acoustid.route_prefix("POST", "/v2/lookup", [](const FakeRequest& r) {
    auto result = [](const char* id, json recording) {
      return FakeResponse{
          .body = json{{"status", "ok"},
                       {"results", {{{"id", id}, {"score", 0.9}, {"recordings", {recording}}}}}}
                      .dump()};
    };
    // This match carries a recording id, which leads to the MusicBrainz route below. The title "x"
    // must not survive: the playlist is expected to show "First Song".
    if (r.body.find("duration=6&") != std::string::npos)
      return result("aid-1", {{"id", "3c7bd0a2-4f42-4d53-9d7e-0a8a40e0c1f1"}, {"title", "x"}});
    // Without a recording id there is nothing to look up in MusicBrainz, so artist and title have
    // to come from this answer alone.
    if (r.body.find("duration=7&") != std::string::npos)
      return result("aid-2", {{"title", "Second Song"}, {"artists", {{{"name", "Duo"}}}}});
    return FakeResponse{.body = R"({"status":"ok","results":[]})"};
  });
  musicbrainz.route("GET", "/ws/2/recording/3c7bd0a2-4f42-4d53-9d7e-0a8a40e0c1f1",
                    FakeResponse{.body = R"({"title":"First Song","first-release-date":"2004",
                      "artist-credit":[{"name":"Solo Artist"}]})"});
  ::setenv("ORVELLA_ACOUSTID_URL", acoustid.base_url().c_str(), 1);
  ::setenv("ORVELLA_MUSICBRAINZ_URL", musicbrainz.base_url().c_str(), 1);

  std::vector<std::string> files;
  for (int i = 0; i < 3; ++i) {
    const auto p = home_ / "music" / ("track" + std::to_string(i) + ".wav");
    // The lengths are 6, 7 and 8 seconds, so the first two tracks get a match and the third gets
    // the empty result.
    orv::dj::testing::write_wav(p, orv::dj::testing::stereo_melody(22050, 6 + i, 10 + i), 2, 22050);
    files.push_back(p.string());
  }

  // The child takes its environment at startup, so both service addresses have to be set before
  // this call.
  Child c = spawn_orvella({"--headless", "--console-port", "0"}, home_);
  auto console = read_console_line(c.out);
  ASSERT_TRUE(console.has_value());
  {
    // Connected before the first command, so that the events of the three adds and the first
    // progress event are not missed.
    WsClient events(console->port, "/ipc?key=" + console->key);
    ASSERT_EQ(events.status(), 101);

    EXPECT_EQ(invoke_json(*console, "set_app_setting",
                          {{"key", "acoustid_client_key"}, {"value", "console-key"}}),
              json({{"ok", nullptr}}));
    for (std::size_t i = 0; i < files.size(); ++i) {
      EXPECT_EQ(invoke_json(*console, "dj_add_deck_track",
                            {{"deck", 0},
                             {"track",
                              {{"filepath", files[i]},
                               {"artist", ""},
                               {"title", "track" + std::to_string(i)},
                               {"format", "wav"}}}}),
                json({{"ok", nullptr}}));
    }
    EXPECT_EQ(invoke_json(*console, "identify_tracks_start", json::object()), json({{"ok", 3}}));

    std::vector<json> progress;
    int playlist_updates = 0;
    // The empty() test comes first because back() needs an element. Any phase other than "running"
    // ends the loop, so a failed run stops here too and is caught by the checks below. Events of
    // other names are read and dropped.
    while (progress.empty() || progress.back()["phase"] == "running") {
      auto frame = events.read();
      ASSERT_TRUE(frame.has_value()) << "no event arrived";
      const json message = json::parse(*frame);
      if (message.value("event", "") == "identify-progress") progress.push_back(message["payload"]);
      if (message.value("event", "") == "deck-playlist-updated") ++playlist_updates;
    }
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), json({{"phase", "running"},
                                      {"done", 0},
                                      {"total", 3},
                                      {"identified", 0},
                                      {"current", nullptr},
                                      {"error", nullptr}}));
    EXPECT_EQ(progress.back(), json({{"phase", "done"},
                                     {"done", 3},
                                     {"total", 3},
                                     {"identified", 2},
                                     {"current", nullptr},
                                     {"error", nullptr}}));
    // The opening and closing events plus two for each of three tracks: 8.
    EXPECT_EQ(progress.size(), 2u + 2u * 3u);
    // A lower bound of 7; the unmatched third track is not counted on for an update.
    EXPECT_GE(playlist_updates, 3 + 2 * 2) << "three adds, then both decks after each naming";
  }

  const json view = invoke_json(*console, "dj_get_deck_playlist", {{"deck", 0}});
  ASSERT_EQ(view["ok"].size(), 3u) << view.dump();
  EXPECT_EQ(view["ok"][0]["artist"], "Solo Artist");
  EXPECT_EQ(view["ok"][0]["title"], "First Song");
  EXPECT_EQ(view["ok"][1]["artist"], "Duo");
  EXPECT_EQ(view["ok"][1]["title"], "Second Song");
  EXPECT_EQ(view["ok"][2]["title"], "track2") << "no match leaves the name";
  EXPECT_EQ(acoustid.request_count(), 3u);
  // rfind with position 0 matches only at the very start, so 0 means the header begins with this
  // prefix. A missing header becomes "" and fails the check.
  EXPECT_EQ(acoustid.requests()[0].header("User-Agent").value_or("").rfind("Orvella/1.30.0 (", 0),
            0u);
  // Only the first track had a recording id to look up.
  EXPECT_EQ(musicbrainz.request_count(), 1u);

  // The fake services are still alive here; they go when the function returns, after the program
  // has been stopped.
  stop_orvella(c);
}

}  // namespace
