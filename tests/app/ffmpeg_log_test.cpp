// FFmpeg's diagnostics reach the error stream as "ffmpeg: " lines, errors only.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}

#include <string>
#include <thread>

#include "app/ffmpeg_log.hpp"

namespace orv::app {
namespace {

TEST(FfmpegLog, OnlyErrorsPassAsWholeLines) {
  route_ffmpeg_log();
  route_ffmpeg_log();  // a second start-up changes nothing
  std::string err;
  // On a thread of its own, so no half line of another test's thread can mix in.
  std::thread([&] {
    ::testing::internal::CaptureStderr();
    av_log(nullptr, AV_LOG_WARNING, "damaged frame %d, concealing\n", 12);
    av_log(nullptr, AV_LOG_INFO, "stream 0: mp3\n");
    av_log(nullptr, AV_LOG_ERROR, "Invalid data found when processing %s\n", "input");
    av_log(nullptr, AV_LOG_ERROR, "first half, ");
    av_log(nullptr, AV_LOG_ERROR, "second half\n");
    err = ::testing::internal::GetCapturedStderr();
  }).join();
  EXPECT_EQ(err,
            "ffmpeg: Invalid data found when processing input\n"
            "ffmpeg: first half, second half\n");
}

}  // namespace
}  // namespace orv::app
