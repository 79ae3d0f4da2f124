// The stem service's sign-in, gateway and pass-through commands through the dispatcher, against
// a fake service: the arguments they read, the routes and bodies they send, the key they need,
// and ids that cannot leave their path segment.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>

#include "app/command_fixture.hpp"
#include "app/commands/stems.hpp"
#include "catalog/host_tables.hpp"
#include "catalog/init.hpp"
#include "stems/client.hpp"
#include "support/fake_service.hpp"

namespace orv::testing {
namespace {

using nlohmann::ordered_json;
using ::testing::HasSubstr;

// Runs the real commands against a fake service. The constructor points the service address at the
// fake before the commands are registered, and a catch-all route echoes method and target under
// "seen", so a test can read from the answer which route a command reached. Tests that need a
// sign-in call store_key first; a route set later for one path takes precedence over the echo.
class StemsCommands : public CommandFixture {
 protected:
  StemsCommands() {
    ::setenv("ORVELLA_NIMBRAL_URL", service.base_url().c_str(), 1);
    app::register_stems_account_commands(registry());
    app::register_stems_job_commands(registry());
    for (const char* method : {"GET", "POST"})
      service.route_prefix(method, "/api/", [](const FakeRequest& r) {
        return FakeResponse{.body = ordered_json{{"seen", r.method + " " + r.target}}.dump()};
      });
  }
  // The address lives in the process environment, so it is removed here; otherwise a later test in
  // the same program would be pointed at a fake that no longer runs.
  ~StemsCommands() override { ::unsetenv("ORVELLA_NIMBRAL_URL"); }

  // Writes through a connection of its own that closes on return, so the commands find the key in
  // the catalog as they would after a real sign-in. The settings table is created first because
  // the catalog may not have it yet.
  void store_key(const std::string& key) {
    auto conn = catalog::open_catalog_db(db_path());
    ASSERT_TRUE(conn) << conn.error();
    ASSERT_TRUE(catalog::ensure_app_settings_table(*conn));
    ASSERT_TRUE(catalog::write_app_setting(*conn, "nimbral_api_key", key));
  }

  FakeService service;
};

TEST_F(StemsCommands, PassThroughCommandsReachTheirRoutes) {
  store_key("nk");
  struct Case {
    const char* command;
    const char* args;
    const char* seen;
  };
  // Ids are percent-encoded as a single path segment: the space in "j 1" becomes %20, and the
  // slashes of "../../auth/api-key" become %2F, so the cancel route around the id stays intact.
  const Case cases[] = {
      {"nb_cloud_tracks", "{}", "GET /api/tracks"},
      {"nb_cloud_account", "{}", "GET /api/account"},
      {"nb_cloud_job", R"({"jobId":"j 1"})", "GET /api/jobs/j%201"},
      {"nb_review_get", R"({"jobId":"j1"})", "GET /api/jobs/j1/review"},
      {"nb_cloud_cancel", R"({"jobId":"j1"})", "POST /api/jobs/j1/cancel"},
      {"nb_review_render", R"({"jobId":"j1","artist":"","title":"T"})", "POST /api/jobs/j1/render"},
      // An id cannot climb out of its segment to another route.
      {"nb_cloud_cancel", R"({"jobId":"../../auth/api-key"})",
       "POST /api/jobs/..%2F..%2Fauth%2Fapi-key/cancel"},
      {"nb_cloud_call", R"({"path":"/api/billing/packages"})", "GET /api/billing/packages"},
  };
  std::size_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(ok(c.command, c.args), (ordered_json{{"seen", c.seen}}));
    auto seen = service.requests();
    // The count grows by exactly one for each command, so a retry or an additional lookup would
    // fail here.
    ASSERT_EQ(seen.size(), ++n);
    EXPECT_EQ(seen.back().header("authorization"), "Bearer nk");
  }
  auto seen = service.requests();
  // Indices follow the table: 4 is the first cancel, a POST with no body at all, and 5 is the
  // render, where the empty artist is sent as given and the absent words and look are left out.
  EXPECT_EQ(seen[4].body, "");
  EXPECT_EQ(seen[5].body, R"({"artist":"","title":"T"})");
}

// The gateway passes a body on as the console wrote it, whatever its size; none, or null, sends
// an empty object.
TEST_F(StemsCommands, TheGatewaySendsTheBodyAsWritten) {
  store_key("nk");
  // The space after each colon is deliberate. A body that was parsed and written out again would
  // lose these 100,000 spaces and no longer match.
  std::string many = "{";
  for (int i = 0; i < 100'000; ++i)
    many += (i ? ",\"k" : "\"k") + std::to_string(i) + "\": " + std::to_string(i);
  many += "}";
  ok("nb_cloud_call",
     R"({"path":"/api/billing/checkout","body":{"credits": 50, "note":"\u00e9"}})");
  ok("nb_cloud_call", R"({"path":"/api/billing/checkout","body":null})");
  ok("nb_cloud_call", R"({"path":"/api/billing/checkout"})");
  ok("nb_cloud_call", R"({"path":"/api/billing/checkout","body":)" + many + "}");
  auto seen = service.requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].body, R"({"credits": 50, "note":"\u00e9"})");
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  EXPECT_EQ(seen[1].body, "{}");
  EXPECT_EQ(seen[2].body, "{}");
  EXPECT_EQ(seen[3].body, many);
}

TEST_F(StemsCommands, RenderSendsTheLookExtrasOnlyWithALook) {
  store_key("nk");
  // No look is given here, so the video switch and both images must be dropped although they are
  // set, and the null words are left out as well.
  ok("nb_review_render", R"({"jobId":"j1","artist":"A","title":"T","words":null,
       "renderVideo":true,"bgImageBase64":"Ymc=","logoImageBase64":"bG9nbw=="})");
  // With a look all three extras are sent, even those the caller left out: the switch becomes
  // false and the images null. The names also change from renderVideo to render_video and so on.
  ok("nb_review_render", R"({"jobId":"j1","artist":"A","title":"T","words":[{"w":"la"}],
       "look":{"title_screen":"synthwave"}})");
  auto seen = service.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].body, R"({"artist":"A","title":"T"})");
  EXPECT_EQ(seen[1].body,
            R"({"artist":"A","title":"T","words":[{"w":"la"}],"look":{"title_screen":"synthwave"},)"
            R"("render_video":false,"bg_image_base64":null,"logo_image_base64":null})");
  EXPECT_EQ(seen[1].header("content-type"), "application/json");
}

TEST_F(StemsCommands, WithoutAKeyNothingIsSent) {
  const std::string not_set = stems::nb_key_not_set_text();
  // The arguments are valid in every row, so the missing key is the only ground for refusal. The
  // upload names a file that need not exist, because the key is checked before the file is opened.
  for (auto [command, args] : std::initializer_list<std::pair<const char*, const char*>>{
           {"nb_cloud_tracks", "{}"},
           {"nb_cloud_account", "{}"},
           {"nb_cloud_job", R"({"jobId":"j1"})"},
           {"nb_review_get", R"({"jobId":"j1"})"},
           {"nb_cloud_cancel", R"({"jobId":"j1"})"},
           {"nb_review_render", R"({"jobId":"j1","artist":"A","title":"T"})"},
           {"nb_cloud_stem", R"({"jobId":"j1","which":"music"})"},
           {"nb_cloud_upload", R"({"filePath":"/m/a.mp3"})"},
           {"nb_cloud_call", R"({"path":"/api/auth/me"})"},
       }) {
    EXPECT_EQ(error(command, args), not_set) << command;
  }
  // The stem name and the gateway's route are judged before the key.
  EXPECT_EQ(error("nb_cloud_stem", R"({"jobId":"j1","which":"Vocals"})"), "Unknown stem: Vocals");
  EXPECT_EQ(error("nb_cloud_call", R"({"path":"/api/auth/me/"})"),
            "Not an allowed Nimbral call: /api/auth/me/");
  EXPECT_EQ(service.request_count(), 0u);
}

TEST_F(StemsCommands, IdsThatNameNoItemAreRefused) {
  store_key("nk");
  // Percent-encoding cannot help with these: dots are not encoded, so "." and ".." would still act
  // as path steps, and an empty id would leave no segment. They are therefore refused before a
  // request is made.
  for (const char* id : {"", ".", ".."}) {
    const std::string args = ordered_json{{"jobId", id}}.dump();
    EXPECT_THAT(error("nb_cloud_job", args), HasSubstr("invalid id for a URL path")) << id;
  }
  EXPECT_EQ(service.request_count(), 0u);
}

TEST_F(StemsCommands, AStemIsAnsweredAsBytes) {
  store_key("nk");
  // The length is given because the last byte is zero, where the constructor without a length
  // would stop. The bytes are not valid UTF-8 either, so they could not travel as a JSON string
  // and come back as binary.
  const std::string mp3("\xff\xfb\x90\x00", 4);
  service.route("GET", "/api/jobs/j1/stems/vocals", FakeResponse{.body = mp3});
  auto answer = ok("nb_cloud_stem", R"({"jobId":"j1","which":"vocals"})");
  ASSERT_TRUE(answer.is_binary());
  EXPECT_EQ(std::string(answer.get_binary().begin(), answer.get_binary().end()), mp3);
  // An error status must become an error message, not a stem that contains the text of the error
  // page.
  service.route("GET", "/api/jobs/j1/stems/music", FakeResponse{.status = 404, .body = "no"});
  EXPECT_EQ(error("nb_cloud_stem", R"({"jobId":"j1","which":"music"})"),
            "Stem not available (HTTP 404 Not Found)");
}

TEST_F(StemsCommands, DirectUploadUsesTheDefaults) {
  store_key("nk");
  const auto song = data_dir() / "song.mp3";
  // The temporary stream is closed at the end of this statement, so the bytes are on disk before
  // the upload reads them.
  std::ofstream(song) << "mp3";
  auto answer = ok("nb_cloud_upload", ordered_json{{"filePath", song.string()}}.dump());
  EXPECT_EQ(answer["seen"].get<std::string>().substr(0, 19), "POST /api/jobs?file");
  auto seen = service.requests();
  ASSERT_EQ(seen.size(), 1u);
  // Only the file path was given, so everything after the file name is a default. The metadata
  // travels in the query, which leaves the body to the bytes of the song alone.
  EXPECT_EQ(seen[0].query,
            "filename=song.mp3&artist=&title=&review=1&harmony=0&quality=standard"
            "&lyric_source=transcribe&title_screen=synthwave");
  EXPECT_EQ(seen[0].body, "mp3");
}

// A FIFO without a writer would hold the upload's thread for good, and /dev/zero never ends.
TEST_F(StemsCommands, WhatIsNoRegularFileIsNotUploaded) {
  // With a key stored, the refusal can only come from the check of the file.
  store_key("nk");
  const auto fifo = data_dir() / "pipe.mp3";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo.string(), std::string("/dev/zero")}) {
    EXPECT_EQ(error("nb_cloud_upload", ordered_json{{"filePath", path}}.dump()),
              "Could not read " + path + ": Not a regular file");
  }
  EXPECT_EQ(service.request_count(), 0u);
}

TEST_F(StemsCommands, SignInAnswersTheKeyAsText) {
  // No key is stored in this test: signing in is how one is obtained, so it has to work without.
  // The answer is the bare key taken from user.api_key, not the whole reply.
  service.route("POST", "/api/auth/login", FakeResponse{.body = R"({"user":{"api_key":"nk_9"}})"});
  EXPECT_EQ(ok("nb_cloud_login", R"({"email":"a@b","password":"pw","register":false})"), "nk_9");
  EXPECT_EQ(error("nb_cloud_login", R"({"email":"a@b","password":"pw"})"),
            "command nb_cloud_login missing required key register");
  // The call without "register" was refused while its arguments were read, so only the first
  // sign-in reached the service.
  EXPECT_EQ(service.request_count(), 1u);
}

}  // namespace
}  // namespace orv::testing
