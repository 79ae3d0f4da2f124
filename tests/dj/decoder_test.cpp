#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>

#include "dj/analysis/track_analysis.hpp"
#include "dj/identify/fingerprint.hpp"
#include "dj/source/track_decoder.hpp"
#include "dj_test_audio.hpp"

namespace orv::dj {
namespace {

using testing::TempDir;
using testing::write_wav;
namespace fs = std::filesystem;

bool have_ffmpeg() {
  return std::system("ffmpeg -version > /dev/null 2>&1") == 0;
}

bool run_ffmpeg(const std::string& args) {
  return std::system(("ffmpeg -v error -y " + args + " > /dev/null 2>&1").c_str()) == 0;
}

TEST(DecodeErrorText, DisplayTexts) {
  EXPECT_EQ(fmt_decode_error({DecodeErrorKind::Io, "No such file or directory"}),
            "io: No such file or directory");
  EXPECT_EQ(fmt_decode_error({DecodeErrorKind::Unsupported, "x"}),
            "unsupported or unrecognized format: x");
  EXPECT_EQ(fmt_decode_error({DecodeErrorKind::Decode, "y"}), "decode failed: y");
  EXPECT_EQ(fmt_decode_error({DecodeErrorKind::TooLong, {}}),
            "track is longer than 20 minutes \u2014 too long to load onto a deck          (decks "
            "hold the whole track in memory)");
}

TEST(Decoder, MonoIsDoubledAndStereoKept) {
  TempDir dir;
  std::vector<float> mono(4410);
  for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = static_cast<float>(i % 100) / 200.0f;
  write_wav(dir.path() / "mono.wav", mono, 1, 44100);
  auto t = decode_audio_file(dir.path() / "mono.wav");
  ASSERT_TRUE(t) << fmt_decode_error(t.error());
  EXPECT_EQ(t->sample_rate, 44100u);
  ASSERT_EQ(t->frames(), 4410u);
  for (std::size_t i = 0; i < mono.size(); ++i) {
    ASSERT_EQ(t->samples[2 * i], t->samples[2 * i + 1]);
    ASSERT_NEAR(t->samples[2 * i], mono[i], 1.0 / 32768);
  }
  EXPECT_EQ(t->path, (dir.path() / "mono.wav").string());
}

TEST(Decoder, SurroundChannelsFoldIntoBothSides) {
  TempDir dir;
  std::vector<float> six;
  for (int i = 0; i < 1000; ++i) {
    for (float v : {0.1f, -0.2f, 0.3f, 0.05f, -0.1f, 0.2f}) six.push_back(v);
  }
  write_wav(dir.path() / "six.wav", six, 6, 48000, true);
  auto t = decode_audio_file(dir.path() / "six.wav");
  ASSERT_TRUE(t) << fmt_decode_error(t.error());
  const float extra = 0.70710677f * (0.3f + 0.05f - 0.1f + 0.2f) / 4.0f;
  EXPECT_NEAR(t->samples[0], 0.1f + extra, 1e-6);
  EXPECT_NEAR(t->samples[1], -0.2f + extra, 1e-6);
}

TEST(Decoder, NonFiniteSamplesBecomeSilence) {
  TempDir dir;
  write_wav(dir.path() / "nan.wav", {0.5f, NAN, INFINITY, -0.5f}, 2, 48000, true);
  auto t = decode_audio_file(dir.path() / "nan.wav");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->samples, (std::vector<float>{0.5f, 0.0f, 0.0f, -0.5f}));
}

TEST(Decoder, DeclaredLengthLimit) {
  TempDir dir;
  // Exactly 20 minutes at 1 kHz: refused from the declared length before anything is decoded.
  write_wav(dir.path() / "long.wav", std::vector<float>(1200 * 1000, 0.1f), 1, 1000);
  auto refused = decode_audio_file(dir.path() / "long.wav");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, DecodeErrorKind::TooLong);
  // 1199.99 seconds is decoded.
  write_wav(dir.path() / "ok.wav", std::vector<float>(1199990, 0.1f), 1, 1000);
  auto ok = decode_audio_file(dir.path() / "ok.wav");
  ASSERT_TRUE(ok) << fmt_decode_error(ok.error());
  EXPECT_EQ(ok->frames(), 1199990u);
}

TEST(Decoder, UndeclaredLengthIsCutOffPastTwentyMinutes) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  TempDir dir;
  // A live-style stream that states no length: 1201 s of silence at 1 kHz mono.
  const auto path = dir.path() / "long.mka";
  ASSERT_TRUE(
      run_ffmpeg("-f lavfi -i anullsrc=r=1000:cl=mono -t 1201 -c:a pcm_s16le -f matroska "
                 "-live 1 '" +
                 path.string() + "'"));
  auto t = decode_audio_file(path);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().kind, DecodeErrorKind::TooLong);
}

// Every way the DJ side reads a file, reduced to its failure (nothing when it read the file).
std::vector<std::pair<std::string, std::optional<DecodeError>>> read_every_way(
    const fs::path& path) {
  const auto error_of = [](const auto& result) -> std::optional<DecodeError> {
    if (result) return std::nullopt;
    return result.error();
  };
  return {
      {"deck", error_of(decode_audio_file(path))},
      {"analysis", error_of(analyze_audio_file(path, nullptr))},
      {"fingerprint", error_of(fingerprint_file(path))},
      {"fingerprint input", error_of(fingerprint_input_of_file(path))},
  };
}

TEST(Decoder, StatedRatesNoAudioHoldsAreRefusedBeforeDecoding) {
  TempDir dir;
  struct Case {
    std::uint32_t rate;
    bool read;        // the file is read as usual
    bool rate_named;  // refused with our text naming the rate (else FFmpeg's own refusal)
  };
  const Case cases[] = {
      {0, false, false},
      {1, false, true},
      {7, false, true},
      {999, false, true},
      {1000, true, false},
      {8000, true, false},
      {768000, true, false},
      {768001, false, true},
      {10'000'000, false, true},
      {1'000'000'000, false, true},
      {4294967295u, false, false},
  };
  for (const Case& c : cases) {
    for (const bool float32 : {false, true}) {
      SCOPED_TRACE(std::to_string(c.rate) + (float32 ? " Hz, float" : " Hz, 16-bit"));
      const auto path = dir.path() / "claims.wav";
      write_wav(path, testing::stereo_sine(440.0, 0.5, 44100, 0.05), 2, c.rate, float32);
      for (const auto& [way, error] : read_every_way(path)) {
        SCOPED_TRACE(way);
        if (c.read) {
          EXPECT_FALSE(error) << fmt_decode_error(*error);
          continue;
        }
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind, DecodeErrorKind::Unsupported);
        if (c.rate_named) {
          EXPECT_EQ(error->text, "the file states a sample rate of " + std::to_string(c.rate) +
                                     " Hz; audio files hold 1000 to 768000 Hz");
        }
      }
    }
  }
}

TEST(Decoder, FailuresCarryTheirKind) {
  TempDir dir;
  auto missing = decode_audio_file(dir.path() / "missing.mp3");
  ASSERT_FALSE(missing);
  EXPECT_EQ(fmt_decode_error(missing.error()), "io: No such file or directory");

  std::ofstream(dir.path() / "notes.mp3") << std::string(2000, 'x') << "this is no audio\n";
  auto text = decode_audio_file(dir.path() / "notes.mp3");
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().kind, DecodeErrorKind::Unsupported);
  EXPECT_FALSE(text.error().text.empty());

  auto dir_itself = decode_audio_file(dir.path());
  ASSERT_FALSE(dir_itself);
  EXPECT_EQ(dir_itself.error().kind, DecodeErrorKind::Io);
}

TEST(Decoder, ADotFirstNameIsProbedWithoutAHint) {
  TempDir dir;
  write_wav(dir.path() / ".mp3", std::vector<float>(200, 0.25f), 2, 22050);
  auto t = decode_audio_file(dir.path() / ".mp3");  // the content, not the name, decides
  ASSERT_TRUE(t) << fmt_decode_error(t.error());
  EXPECT_EQ(t->sample_rate, 22050u);
}

TEST(Decoder, AFileWithoutAnAudioTrack) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  TempDir dir;
  const auto path = dir.path() / "video.mkv";
  ASSERT_TRUE(
      run_ffmpeg("-f lavfi -i testsrc=size=32x32:rate=5 -t 1 -c:v mjpeg '" + path.string() + "'"));
  auto t = decode_audio_file(path);
  ASSERT_FALSE(t);
  EXPECT_EQ(fmt_decode_error(t.error()),
            "unsupported or unrecognized format: no decodable audio track");
}

TEST(Decoder, DamagedPacketsAreSkipped) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  TempDir dir;
  const auto path = dir.path() / "tone.mp3";
  ASSERT_TRUE(
      run_ffmpeg("-f lavfi -i sine=frequency=440:sample_rate=44100:duration=4 -c:a libmp3lame "
                 "-b:a 128k '" +
                 path.string() + "'"));
  auto clean = decode_audio_file(path);
  ASSERT_TRUE(clean);
  // Overwrite a stretch in the middle of the file with garbage.
  {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(fs::file_size(path) / 2));
    const std::string junk(1500, '\x5a');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  auto damaged = decode_audio_file(path);
  ASSERT_TRUE(damaged) << fmt_decode_error(damaged.error());
  EXPECT_GT(damaged->frames(), clean->frames() * 8 / 10);  // the rest of the track is kept
}

// A WAV header as a recorder that streams writes it: the data size left at 0xFFFFFFFF (or 0), so
// the container vouches for no length. `frames` of 16-bit stereo follow at 44.1 kHz, or with
// `sparse_bytes` the file is only extended to that size (a hole reads as silence and takes no
// disk).
void write_streamed_wav(const fs::path& path, std::uint32_t data_size,
                        const std::vector<float>& stereo, std::uint64_t sparse_bytes = 0) {
  {
    std::ofstream f(path, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    f.write("RIFF", 4);
    u32(data_size == 0 ? 36 : data_size);
    f.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(2);
    u32(44100);
    u32(44100 * 4);
    u16(4);
    u16(16);
    f.write("data", 4);
    u32(data_size);
    for (float v : stereo) {
      const auto s = static_cast<std::int16_t>(std::lround(v * 32767.0f));
      f.write(reinterpret_cast<const char*>(&s), 2);
    }
  }
  if (sparse_bytes > 0) fs::resize_file(path, sparse_bytes);
}

// A track whose container states no length is measured before it is decoded: one far past the
// limit (a 2 GiB streamed recording, over three hours) is refused without decoding any of it,
// and one within it is decoded into exactly its own room, never a doubled buffer.
TEST(Decoder, ATrackWithoutAStatedLengthIsMeasuredFirst) {
  TempDir dir;
  for (const std::uint32_t size_field : {0xFFFFFFFFu, 0u}) {
    SCOPED_TRACE(size_field);
    const auto big = dir.path() / "recording.wav";
    write_streamed_wav(big, size_field, {}, std::uint64_t{2} << 30);
    const auto refused = decode_audio_file(big);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, DecodeErrorKind::TooLong);

    const auto tone = testing::stereo_sine(440, 0.5, 44100, 3.3);
    const auto short_one = dir.path() / "short.wav";
    write_streamed_wav(short_one, size_field, tone);
    const auto decoded = decode_audio_file(short_one);
    ASSERT_TRUE(decoded) << fmt_decode_error(decoded.error());
    EXPECT_EQ(decoded->frames(), tone.size() / 2);
    EXPECT_EQ(decoded->samples.capacity(), decoded->samples.size());
  }
  if (!have_ffmpeg()) return;
  // An MP3 without the header that states its length: the packets' own lengths say it.
  const auto mp3 = dir.path() / "bare.mp3";
  ASSERT_TRUE(
      run_ffmpeg("-f lavfi -i sine=frequency=440:sample_rate=44100:duration=7 -c:a libmp3lame "
                 "-b:a 128k -write_xing 0 '" +
                 mp3.string() + "'"));
  const auto decoded = decode_audio_file(mp3);
  ASSERT_TRUE(decoded) << fmt_decode_error(decoded.error());
  EXPECT_NEAR(decoded->duration_secs(), 7.0, 0.1);
  EXPECT_EQ(decoded->samples.capacity(), decoded->samples.size());
}

// A set stop flag ends a decode between two packets: the whole decode, and the opening the
// fingerprint reads (here set by its first block).
TEST(Decoder, AStopFlagEndsTheDecode) {
  TempDir dir;
  write_wav(dir.path() / "tone.wav", testing::stereo_sine(440, 0.5, 44100, 30.0), 2, 44100);
  std::atomic<bool> stop{true};
  const auto whole = decode_audio_file(dir.path() / "tone.wav", &stop);
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error().kind, DecodeErrorKind::Stopped);
  EXPECT_EQ(fmt_decode_error(whole.error()), "decoding stopped");

  stop = false;
  int blocks = 0;
  const auto opening = decode_audio_opening(
      dir.path() / "tone.wav", 20,
      [&](const StereoBlock&, std::uint32_t) {
        ++blocks;
        stop = true;
      },
      &stop);
  ASSERT_FALSE(opening);
  EXPECT_EQ(opening.error().kind, DecodeErrorKind::Stopped);
  EXPECT_EQ(blocks, 1);
}

}  // namespace
}  // namespace orv::dj
