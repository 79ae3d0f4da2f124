/*
 * Checks that open_song_audio finds and decodes the audio track inside video containers. Each test
 * has make_video build a small file in memory, wraps it in a SongMedia through video_song, and
 * then either drains the source or compares the error text. The failure cases cover a missing
 * track, an unknown codec, bytes that are no container and a track whose packets are all damaged.
 * The last test damages a single packet and compares the result with a clean decode.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "playback/decode.hpp"
#include "playback/fixtures.hpp"
#include "playback/video_audio.hpp"

namespace orv::playback {
namespace {

using fixtures::Sine;
using fixtures::VideoFixture;

// The whole container goes into the audio field, and the extension, without a dot, goes into
// video_ext. The error texts expected below quote that extension.
SongMedia video_song(const fixtures::Bytes& bytes, const std::string& ext) {
  SongMedia media;
  media.name = "clip";
  media.video_ext = ext;
  media.audio = share_bytes(bytes);
  return media;
}

// Success yields "<ok>", so a file that opens against expectation fails as a readable string
// mismatch.
std::string open_error(const fixtures::Bytes& bytes, const std::string& ext) {
  auto source = open_song_audio(video_song(bytes, ext));
  return source ? "<ok>" : display(source.error());
}

TEST(VideoAudio, DecodesTheAudioTrackOfEachContainer) {
  struct Case {
    const char* container;
    const char* ext;
    // Decides whether the audio track comes after or before the picture track, so a reader that
    // assumes a fixed stream index would fail on one of the orders.
    bool video_first;
    bool has_duration;
  };
  const Case cases[] = {
      {"mp4", "mp4", true, true},
      {"matroska", "mkv", true, false},  // Matroska tracks state no frame count
      {"avi", "avi", false, true},
  };
  const Sine sine{.frequency = 500, .amplitude = 0.5, .seconds = 2};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.container);
    fixtures::Bytes bytes = fixtures::make_video(
        {.container = c.container, .audio = sine, .video_first = c.video_first});
    auto source = open_song_audio(video_song(bytes, c.ext));
    ASSERT_TRUE(source.has_value()) << display(source.error());
    EXPECT_EQ((*source)->channels(), 2);
    EXPECT_EQ((*source)->sample_rate(), 44100u);
    EXPECT_EQ((*source)->total_duration().has_value(), c.has_duration);
    if (c.has_duration) {
      EXPECT_NEAR(*(*source)->total_duration(), 2.0, 0.1);
    }
    DecodedAudio a = read_to_end(**source);
    EXPECT_NEAR(a.seconds(), 2.0, 0.1);
    EXPECT_FALSE(a.format_changed);
  }
}

TEST(VideoAudio, OpenFailuresNameTheExtension) {
  EXPECT_EQ(
      open_error(fixtures::make_video({.container = "matroska", .audio = std::nullopt}), "mkv"),
      "Playback error: No decodable audio track in .mkv file");

  // The text in the parentheses is left unchecked; only the fixed start and end of the message are
  // compared.
  std::string unknown =
      open_error(fixtures::make_video({.container = "avi", .unknown_audio_codec = true}), "avi");
  EXPECT_TRUE(
      unknown.starts_with("Playback error: Unsupported video container/codec in .avi file ("))
      << unknown;
  EXPECT_TRUE(unknown.ends_with(") — re-encode to MP4 with AAC audio")) << unknown;

  std::string garbage = open_error(fixtures::to_bytes("definitely not a video container"), "mp4");
  EXPECT_TRUE(
      garbage.starts_with("Playback error: Unsupported video container/codec in .mp4 file ("))
      << garbage;

  // 0.2 s at 44100 Hz is 8820 frames, or about eight packets of 1152 plus the encoder's tail.
  // Forty indexes therefore cover the whole track, and those past its end match nothing in mux.
  std::vector<int> every_packet(40);
  std::iota(every_packet.begin(), every_packet.end(), 0);
  EXPECT_EQ(open_error(fixtures::make_video({.container = "mp4",
                                             .audio = Sine{.seconds = 0.2},
                                             .damaged_audio_packets = every_packet}),
                       "mp4"),
            "Playback error: Audio track in .mp4 file produced no samples");
}

TEST(VideoAudio, DamagedPacketIsSkippedAndPlaybackGoesOn) {
  const Sine sine{.seconds = 2};
  auto clean = open_song_audio(
      video_song(fixtures::make_video({.container = "matroska", .audio = sine}), "mkv"));
  ASSERT_TRUE(clean.has_value());
  const DecodedAudio whole = read_to_end(**clean);

  // Packet 20 starts near 20 * 1152 / 44100 = 0.52 s, well before the last second that is compared
  // below.
  auto damaged = open_song_audio(video_song(
      fixtures::make_video({.container = "matroska", .audio = sine, .damaged_audio_packets = {20}}),
      "mkv"));
  ASSERT_TRUE(damaged.has_value()) << display(damaged.error());
  const DecodedAudio got = read_to_end(**damaged);
  // One packet (1152 frames) is missing; everything after it still plays.
  EXPECT_LT(got.frames(), whole.frames());
  // Up to two packets may be lost, since an MP3 frame can draw on bits stored in the frames before
  // it and so may fail along with a damaged neighbour.
  EXPECT_GE(got.frames() + 2 * 1152, whole.frames());
  const std::size_t tail = 44100;  // the last second matches the clean decode
  // Keeps the iterators below in range: the tail is 44100 stereo frames, or 88200 samples. Both
  // ranges are counted from the end because the damaged decode is shorter, which shifts its
  // indexes from the start.
  ASSERT_GT(got.samples.size(), tail * 2);
  EXPECT_TRUE(
      std::equal(got.samples.end() - tail * 2, got.samples.end(), whole.samples.end() - tail * 2));
}

}  // namespace
}  // namespace orv::playback
