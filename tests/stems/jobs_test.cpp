// The job routes against a fake service: the upload's query and raw body, the pass-through
// requests, the render body rules, stems as bytes, and ids kept to one path segment.
#include "stems/jobs.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include "file_helpers.hpp"
#include "support/fake_service.hpp"
#include "support/temp_dir.hpp"

namespace orv::stems {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;
using orv::testing::FakeResponse;
using orv::testing::FakeService;
using ::testing::StartsWith;

// Each test gets its own folder and fake service. The code under test finds the service through
// the environment variable, so it is set before the test body runs and unset afterwards, or later
// tests in the same process would still see this address.
class StemJobs : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("ORVELLA_NIMBRAL_URL", service.base_url().c_str(), 1); }
  void TearDown() override { ::unsetenv("ORVELLA_NIMBRAL_URL"); }
  orv::testing::TempDir dir{"orv-stems-jobs"};
  FakeService service;
};

TEST_F(StemJobs, UploadSendsTheFileRawWithItsQueryInOrder) {
  const auto song = dir / "Mr Blue & Me.mp3";
  // The length is given because the bytes hold a NUL: built from the bare literal, the string
  // would end after "ID3".
  orv::testing::write_all(song, std::string("ID3\0\x01\xff", 6));
  service.route("POST", "/api/jobs", FakeResponse{.body = R"({"id":"j-9"})"});

  auto minimal = nb_submit_job({.key = "k", .path = song.string()});
  ASSERT_TRUE(minimal) << minimal.error();
  EXPECT_EQ((*minimal)["id"], "j-9");
  // The second upload sets each optional field, with spaces, & and = in the texts to show that
  // they are escaped and not trimmed.
  auto full = nb_submit_job({.key = "k",
                             .path = song.string(),
                             .artist = " A&B ",
                             .title = "T=1",
                             .title_screen = "bg2",
                             .harmony = true,
                             .hq = true,
                             .online_lyrics = true});
  ASSERT_TRUE(full);

  auto seen = service.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "/api/jobs");
  // The query is compared as one string, so the order of its fields counts. Fields left unset are
  // still sent with their defaults, and the values are form encoded: a space becomes + and &
  // becomes %26. Only the file name goes out, not its folder.
  EXPECT_EQ(seen[0].query,
            "filename=Mr+Blue+%26+Me.mp3&artist=&title=&review=1&harmony=0&quality=standard"
            "&lyric_source=transcribe&title_screen=synthwave");
  EXPECT_EQ(seen[0].body, std::string("ID3\0\x01\xff", 6));
  // The body is the file itself rather than a form, and it goes out without a content type.
  EXPECT_FALSE(seen[0].header("content-type"));
  EXPECT_EQ(seen[0].header("authorization"), "Bearer k");
  EXPECT_EQ(seen[1].query,
            "filename=Mr+Blue+%26+Me.mp3&artist=+A%26B+&title=T%3D1&review=1&harmony=1"
            "&quality=high&lyric_source=online&title_screen=bg2");
}

TEST_F(StemJobs, UploadFailures) {
  service.route("POST", "/api/jobs", FakeResponse{.status = 413, .body = R"({"error":"Too big"})"});
  const auto song = dir / "a.mp3";
  orv::testing::write_all(song, "x");
  EXPECT_EQ(nb_submit_job({.key = "k", .path = ""}).error(), "Not a file: ");
  // A path that ends in ".." or is only the root has no file name to send, so it is refused in the
  // same way as an empty one.
  EXPECT_EQ(nb_submit_job({.key = "k", .path = "/music/.."}).error(), "Not a file: /music/..");
  EXPECT_EQ(nb_submit_job({.key = "k", .path = "/"}).error(), "Not a file: /");
  EXPECT_EQ(nb_submit_job({.key = "k", .path = (dir / "gone.mp3").string()}).error(),
            "Could not read " + (dir / "gone.mp3").string() + ": No such file or directory");
  // The four failures above are found locally, before anything is sent.
  EXPECT_EQ(service.request_count(), 0u);
  // When the service answers with a JSON "error", that text leads the message and the status
  // follows it.
  EXPECT_EQ(nb_submit_job({.key = "k", .path = song.string()}).error(),
            "Too big (HTTP 413 Payload Too Large)");
  ::setenv("ORVELLA_NIMBRAL_URL", "http://127.0.0.1:1", 1);
  // Nothing is expected to listen on port 1, so the connection itself fails and the message gets
  // the transport prefix instead of a status. The new address takes effect because it is looked up
  // again for each upload.
  EXPECT_THAT(nb_submit_job({.key = "k", .path = song.string()}).error(),
              StartsWith("Upload failed: "));
}

TEST_F(StemJobs, JobIdsStayOneSegment) {
  EXPECT_EQ(job_path("j1", "/review").value(), "/api/jobs/j1/review");
  // Slashes inside an id become %2F, so the whole id stays a single path segment and cannot climb
  // to another route.
  EXPECT_EQ(job_path("a/../../auth/api-key", "").value(), "/api/jobs/a%2F..%2F..%2Fauth%2Fapi-key");
  EXPECT_EQ(job_path("x?y#z", "/cancel").value(), "/api/jobs/x%3Fy%23z/cancel");
  // Escaping leaves dots as they are, so "." and ".." would still act as path steps, and an empty
  // id would leave no segment. These are refused outright.
  for (const char* refused : {"", ".", ".."}) EXPECT_FALSE(job_path(refused, "")) << refused;
}

TEST_F(StemJobs, PassThroughAnswersTheServiceJsonOrItsText) {
  service.route("POST", "/api/jobs/j1/cancel", FakeResponse{.body = ""});
  service.route("GET", "/api/jobs/j1/review", FakeResponse{.body = R"([1,"two"])"});
  auto review = nb_job_call(http::Method::Get, "/api/jobs/j1/review", 30s, "k", std::nullopt);
  ASSERT_TRUE(review);
  EXPECT_EQ(*review, ordered_json::parse(R"([1,"two"])"));
  // An empty body is not valid JSON, so this call returns an error although the request did reach
  // the service, as the count of two below shows.
  auto cancel = nb_job_call(http::Method::Post, "/api/jobs/j1/cancel", 30s, "k", std::nullopt);
  ASSERT_FALSE(cancel);
  EXPECT_THAT(cancel.error(), StartsWith("Bad response from Nimbral Cloud: "));
  auto seen = service.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].method, "POST");
  // Passing nullopt as the body sends no bytes and no content type, even for a POST.
  EXPECT_EQ(seen[1].body, "");
  EXPECT_FALSE(seen[1].header("content-type"));
}

TEST_F(StemJobs, RenderBodyCarriesTheLookExtrasOnlyWithALook) {
  // Video and both images are set here but there is no look, so none of the three may reach the
  // body.
  RenderRequest no_look{.artist = "A",
                        .title = "",
                        .words = ordered_json::array({1}),
                        .look = std::nullopt,
                        .render_video = true,
                        .bg_image_base64 = "Ymc=",
                        .logo_image_base64 = "bG9nbw=="};
  EXPECT_EQ(render_body(no_look).dump(), R"({"artist":"A","title":"","words":[1]})");
  // With a look, all three extras are written, as false or null when unset. The words are left out
  // altogether when they were not given.
  RenderRequest bare_look{.artist = "A", .title = "T", .look = ordered_json{{"bg_color", "#000"}}};
  EXPECT_EQ(render_body(bare_look).dump(),
            R"({"artist":"A","title":"T","look":{"bg_color":"#000"},"render_video":false,)"
            R"("bg_image_base64":null,"logo_image_base64":null})");
  RenderRequest full = bare_look;
  full.render_video = true;
  full.bg_image_base64 = "Ymc=";
  EXPECT_EQ(render_body(full)["render_video"], true);
  EXPECT_EQ(render_body(full)["bg_image_base64"], "Ymc=");
}

TEST_F(StemJobs, StemsAreBytesAndFailuresTellTheStatus) {
  // As with the upload bytes, the length of 5 keeps the two trailing NULs in the string.
  const std::string mp3("\xff\xfb\x90\x00\x00", 5);
  service.route("GET", "/api/jobs/j1/stems/vocals", FakeResponse{.body = mp3});
  service.route("GET", "/api/jobs/j1/stems/music",
                FakeResponse{.status = 404, .body = R"({"error":"gone"})"});
  // The answer breaks off inside its body. The part that did arrive must not be returned as if it
  // were a complete stem.
  service.route("GET", "/api/jobs/j1/stems/harmony",
                FakeResponse{.body = std::string(4096, 'x'), .break_off_body = true});
  EXPECT_EQ(nb_fetch_stem("/api/jobs/j1/stems/vocals", "k").value(), mp3);
  // Unlike the upload, the fetch does not pass on the service's own text: "gone" does not appear
  // in the message, only the status does.
  EXPECT_EQ(nb_fetch_stem("/api/jobs/j1/stems/music", "k").error(),
            "Stem not available (HTTP 404 Not Found)");
  EXPECT_THAT(nb_fetch_stem("/api/jobs/j1/stems/harmony", "k").error(),
              StartsWith("Download failed: "));
  EXPECT_TRUE(is_stem_name("harmony"));
  // Stem names are matched with their case, so a capital letter makes the name unknown.
  EXPECT_FALSE(is_stem_name("Vocals"));
  EXPECT_EQ(unknown_stem_text("Vocals"), "Unknown stem: Vocals");
}

}  // namespace
}  // namespace orv::stems
