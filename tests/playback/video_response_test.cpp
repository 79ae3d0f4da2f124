// The answers to the windows' video requests.
#include "playback/video_response.hpp"

#include <gtest/gtest.h>

#include "playback/fixtures.hpp"

namespace orv::playback {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// These tests check how a request path, an optional Range header and an optional current file turn
// into a status, headers and a body. The body is described by path, offset and length, so the
// tests compare which slice would be sent without reading any bytes. The fixture supplies a
// 1000-byte clip and an empty file, and a last test covers the choice of content type by file
// name.
class VideoResponseTest : public ::testing::Test {
 protected:
  VideoResponseTest() {
    fixtures::write_file(clip_, fixtures::Bytes(1000, 7));
    fixtures::write_file(empty_, {});
  }
  // Comes first because the two paths below are built from it.
  fixtures::TempDir dir_;
  // The upper-case extension makes every range case also check that the type ignores case.
  std::filesystem::path clip_ = dir_ / "clip.MP4";
  std::filesystem::path empty_ = dir_ / "empty.mkv";
};

TEST_F(VideoResponseTest, RangesOfAThousandByteClip) {
  struct Case {
    std::optional<std::string> range;
    int status;
    std::string content_range;  // empty: none
    // Not compared in the 416 rows, which have no body; the zeros there are fillers.
    std::uint64_t offset, length;
  };
  // A range that parses gives 206 and is cut to the file: 900-5000 becomes 900-999, 100 bytes, and
  // -300 starts at 1000 - 300 = 700. One that parses but selects nothing, such as 1000- or
  // 500-100, gives 416. A header that does not parse, including a number too large for 64 bits, is
  // ignored and the whole file is sent with 200. Of several ranges the first is served.
  const Case cases[] = {
      {std::nullopt, 200, "", 0, 1000},
      {"bytes=0-", 206, "bytes 0-999/1000", 0, 1000},
      {"bytes=100-199", 206, "bytes 100-199/1000", 100, 100},
      {"bytes=900-5000", 206, "bytes 900-999/1000", 900, 100},
      {"bytes=-300", 206, "bytes 700-999/1000", 700, 300},
      {"bytes=-5000", 206, "bytes 0-999/1000", 0, 1000},
      {"bytes=-0", 416, "bytes */1000", 0, 0},
      {"bytes=1000-", 416, "bytes */1000", 0, 0},
      {"bytes=500-100", 416, "bytes */1000", 0, 0},
      {"bytes=0-10,20-30", 206, "bytes 0-10/1000", 0, 11},
      {"bytes= 5 - 9", 206, "bytes 5-9/1000", 5, 5},
      {"bytes=+5-9", 206, "bytes 5-9/1000", 5, 5},
      {"Bytes=0-10", 200, "", 0, 1000},
      {"bytes=a-b", 200, "", 0, 1000},
      {"bytes=5", 200, "", 0, 1000},
      {"bytes=-", 200, "", 0, 1000},
      {"bytes=0--5", 200, "", 0, 1000},
      {"bytes=0-99999999999999999999", 200, "", 0, 1000},
      {"bytes=0-9\x01", 200, "", 0, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range.value_or("(none)"));
    const VideoResponse r = answer_video_request("/current", c.range, clip_);
    EXPECT_EQ(r.status, c.status);
    // Compared as an ordered list, so the order of the headers matters as well as their content.
    Headers expected = {
        {"Content-Type", "video/mp4"}, {"Accept-Ranges", "bytes"}, {"Cache-Control", "no-store"}};
    if (!c.content_range.empty()) expected.emplace_back("Content-Range", c.content_range);
    // A 416 answer carries no length.
    if (c.status != 416) expected.emplace_back("Content-Length", std::to_string(c.length));
    EXPECT_EQ(r.headers, expected);
    if (c.status == 416) {
      EXPECT_FALSE(r.body);
    } else {
      ASSERT_TRUE(r.body);
      EXPECT_EQ(r.body->path, clip_);
      EXPECT_EQ(r.body->offset, c.offset);
      EXPECT_EQ(r.body->length, c.length);
    }
  }
}

TEST_F(VideoResponseTest, PathsCurrentFilesAndEmptyFiles) {
  // The path is matched with its case and without sub-paths; a single trailing slash is accepted
  // below.
  for (const char* path : {"/other", "/", "", "/Current", "/current/x"}) {
    const VideoResponse r = answer_video_request(path, std::nullopt, clip_);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_TRUE(r.headers.empty());
    EXPECT_FALSE(r.body);
  }
  EXPECT_EQ(answer_video_request("/current/", std::nullopt, clip_).status, 200);
  // No current file and a file that has since vanished are both answered with 404.
  EXPECT_EQ(answer_video_request("/current", std::nullopt, std::nullopt).status, 404);
  EXPECT_EQ(answer_video_request("/current", std::nullopt, dir_ / "deleted.mp4").status, 404);

  const VideoResponse whole = answer_video_request("/current", std::nullopt, empty_);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.headers.front().second, "video/x-matroska");
  EXPECT_EQ(whole.headers.back(), std::make_pair(std::string("Content-Length"), std::string("0")));
  // An empty file has no byte 0, so even the open range is unsatisfiable, while the plain request
  // above succeeds with length 0.
  const VideoResponse ranged = answer_video_request("/current", "bytes=0-", empty_);
  EXPECT_EQ(ranged.status, 416);
  EXPECT_EQ(ranged.headers.back().second, "bytes */0");
}

// A name that is nothing but .mp4 counts as having no extension, and an unlisted one such as mov
// falls back to the generic type.
TEST(VideoContentType, ByTheLastExtensionInAnyCase) {
  const std::pair<const char*, const char*> cases[] = {
      {"a.mp4", "video/mp4"},
      {"a.M4V", "video/mp4"},
      {"a.b.mkv", "video/x-matroska"},
      {"a.AVI", "video/x-msvideo"},
      {"a.webm", "video/webm"},
      {"a.mov", "application/octet-stream"},
      {"noext", "application/octet-stream"},
      {".mp4", "application/octet-stream"},
  };
  for (auto [name, type] : cases) EXPECT_EQ(video_content_type(name), type) << name;
}

}  // namespace
}  // namespace orv::playback
