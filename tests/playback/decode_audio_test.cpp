/*
 * Checks decoding against sounds whose samples are known beforehand. The fixtures make a sine as
 * PCM, wrap it as WAV or encode it as MP3, and the tests drain the resulting source with
 * read_to_end. WAV output is compared sample for sample, while MP3, being lossy, is judged by the
 * level, peak and pitch that measure returns. Other tests feed bytes without audio, or WAV headers
 * with extreme formats, and compare the exact error text. The zip test takes the longer path
 * through a file on disk, resolve_song_media and open_song_audio.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "playback/decode.hpp"
#include "playback/fixtures.hpp"
#include "playback/media.hpp"

namespace orv::playback {
namespace {

using fixtures::Sine;

// Stands in for a sample comparison where the codec is lossy. A sine of amplitude A has an rms of
// A / sqrt(2) and crosses zero twice per cycle, so 440 Hz gives 880 crossings a second.
struct Levels {
  double rms = 0;
  double peak = 0;
  double zero_crossings_per_second = 0;
};

// Channel 0 of the decoded audio, in full-scale units.
Levels measure(const DecodedAudio& a) {
  Levels l;
  double sum = 0;
  std::size_t crossings = 0;
  std::int16_t prev = 0;
  for (std::size_t f = 0; f < a.frames(); ++f) {
    // Samples are interleaved, so frame f of channel 0 sits at f * channels.
    const std::int16_t s = a.samples[f * a.channels];
    sum += static_cast<double>(s) * s;
    l.peak = std::max(l.peak, std::abs(s / 32768.0));
    // Zero counts as positive here, so a sample of exactly 0 between a negative and a positive one
    // adds one crossing, not two. The first frame has no predecessor and is left out.
    if (f > 0 && (prev < 0) != (s < 0)) ++crossings;
    prev = s;
  }
  // The lower bounds on the divisors here and below keep empty audio from dividing by zero; it
  // measures as all zeros.
  l.rms = std::sqrt(sum / std::max<std::size_t>(a.frames(), 1)) / 32768.0;
  l.zero_crossings_per_second = crossings / std::max(a.seconds(), 1e-9);
  return l;
}

// Failure is reported with EXPECT and an empty result, since ASSERT macros can't be used in a
// function that returns a value. Callers then fail on their own comparisons instead of
// dereferencing a missing source.
DecodedAudio decode(const fixtures::Bytes& bytes) {
  auto source = decode_song_bytes(share_bytes(bytes));
  EXPECT_TRUE(source.has_value()) << (source ? "" : display(source.error()));
  if (!source) return {};
  return read_to_end(**source);
}

TEST(DecodeSongBytes, Mp3SineKeepsLengthLevelAndPitch) {
  struct Case {
    Sine sine;
  };
  const Case cases[] = {
      {Sine{.frequency = 440, .amplitude = 0.5, .sample_rate = 44100, .channels = 2, .seconds = 2}},
      {Sine{
          .frequency = 1000, .amplitude = 0.25, .sample_rate = 22050, .channels = 1, .seconds = 1}},
      {Sine{
          .frequency = 300, .amplitude = 0.8, .sample_rate = 48000, .channels = 2, .seconds = 0.5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sine.sample_rate);
    auto source = decode_song_bytes(share_bytes(fixtures::sine_mp3(c.sine)));
    ASSERT_TRUE(source.has_value()) << display(source.error());
    // The stated length counts whole MP3 frames, the encoder's padding included.
    ASSERT_TRUE((*source)->total_duration().has_value());
    // The slack covers padding to whole frames: at 44100 Hz one frame of 1152 samples lasts about
    // 26 ms, so 0.1 s allows nearly four.
    EXPECT_NEAR(*(*source)->total_duration(), c.sine.seconds, 0.1);

    DecodedAudio a = read_to_end(**source);
    EXPECT_EQ(a.channels, c.sine.channels);
    EXPECT_EQ(a.sample_rate, static_cast<std::uint32_t>(c.sine.sample_rate));
    EXPECT_FALSE(a.format_changed);
    // The encoder's delay and padding are trimmed through the LAME header.
    EXPECT_EQ(static_cast<double>(a.frames()), c.sine.seconds * c.sine.sample_rate);
    Levels l = measure(a);
    EXPECT_NEAR(l.rms, c.sine.amplitude / std::sqrt(2.0), 0.03);
    EXPECT_NEAR(l.peak, c.sine.amplitude, 0.05);
    // The pitch may be off by 2 percent: for 440 Hz that is 880 crossings a second, give or take
    // 17.6.
    EXPECT_NEAR(l.zero_crossings_per_second, 2 * c.sine.frequency, 0.02 * 2 * c.sine.frequency);
    // Reading into an empty span must return 0 rather than fail, here on a source already drained.
    EXPECT_EQ((*source)->read(std::span<std::int16_t>()), 0u);
  }
}

TEST(DecodeSongBytes, WavDecodesBitExactThroughNextAndSkip) {
  const Sine sine{
      .frequency = 220, .amplitude = 0.9, .sample_rate = 32000, .channels = 2, .seconds = 0.3};
  const std::vector<std::int16_t> pcm = fixtures::sine_pcm(sine);
  const fixtures::Bytes wav = fixtures::sine_wav(sine);

  DecodedAudio all = decode(wav);
  EXPECT_EQ(all.samples, pcm);
  EXPECT_EQ(all.channels, 2);
  EXPECT_EQ(all.sample_rate, 32000u);

  auto source = decode_song_bytes(share_bytes(wav));
  ASSERT_TRUE(source.has_value());
  // skip counts single samples, not frames. The odd 10001 stops between the left and right sample
  // of a frame, so the reads that follow would expose any rounding to whole frames.
  EXPECT_EQ((*source)->skip(10001), 10001u);
  for (std::size_t i = 10001; i < 10010; ++i) EXPECT_EQ((*source)->next(), pcm[i]);
  // 0.3 s at 32000 Hz in stereo is 19200 samples. With 10010 consumed, a request for 19200 may
  // report only the 9190 that were left; after that next gives nullopt and skip gives 0.
  EXPECT_EQ((*source)->skip(pcm.size()), pcm.size() - 10010);
  EXPECT_EQ((*source)->next(), std::nullopt);
  EXPECT_EQ((*source)->skip(5), 0u);
}

TEST(DecodeSongBytes, BytesThatAreNotAudioAreUnrecognized) {
  const fixtures::Bytes inputs[] = {
      fixtures::to_bytes("this is certainly not an MP3 file, only some words of text\n"),
      {},
      fixtures::Bytes(5000, 0),
  };
  for (const auto& bytes : inputs) {
    SCOPED_TRACE(bytes.size());
    auto source = decode_song_bytes(share_bytes(bytes));
    ASSERT_FALSE(source.has_value());
    EXPECT_EQ(display(source.error()), "Playback error: Unrecognized format");
  }
}

// The whole road: a zipped song of each compression method resolves and its main audio and stem
// decode to the same sound.
TEST(DecodeSongBytes, StatedFormatsNoAudioHoldsAreRefusedBeforeDecoding) {
  // Each row goes into a WAV header as stated. The rates 999, 1000, 768000 and 768001 and the
  // channel counts 32 and 33 sit on both sides of the limits, so a comparison that is off by one
  // shows up.
  struct Case {
    std::uint32_t rate;
    int channels;
    std::string error;  // empty: decoded as stated
  };
  const std::string rates = "; audio files hold 1000 to 768000 Hz";
  const Case cases[] = {
      {1000, 2, ""},
      {8000, 1, ""},
      {44100, 2, ""},
      {768000, 2, ""},
      {44100, 9, ""},
      {44100, 32, ""},
      {0, 2, "Unrecognized format"},
      {1, 2, "the file states a sample rate of 1 Hz" + rates},
      {7, 2, "the file states a sample rate of 7 Hz" + rates},
      {999, 2, "the file states a sample rate of 999 Hz" + rates},
      {768001, 2, "the file states a sample rate of 768001 Hz" + rates},
      {10'000'000, 2, "the file states a sample rate of 10000000 Hz" + rates},
      {1'000'000'000, 2, "the file states a sample rate of 1000000000 Hz" + rates},
      {4294967295u, 2, "Unrecognized format"},
      {44100, 0, "Invalid argument"},
      {44100, 33, "the file states 33 channels; at most 32 can be played"},
      {44100, 64, "the file states 64 channels; at most 32 can be played"},
      {44100, 255, "the file states 255 channels; at most 32 can be played"},
      {44100, 65535, "the file states 65535 channels; at most 32 can be played"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " channels");
    // 256 frames of a constant value, whatever the channel count; with 0 channels the data is
    // empty.
    const std::vector<std::int16_t> samples(256 * static_cast<std::size_t>(c.channels), 1000);
    // The largest rate becomes negative as an int, and wav_file casts it back to the same 32 bits,
    // so the header still states 4294967295.
    const auto wav = fixtures::wav_file(samples, c.channels, static_cast<int>(c.rate));
    auto source = decode_song_bytes(share_bytes(wav));
    if (c.error.empty()) {
      ASSERT_TRUE(source) << display(source.error());
      const DecodedAudio all = read_to_end(**source);
      EXPECT_EQ(all.sample_rate, c.rate);
      EXPECT_EQ(all.channels, c.channels);
      EXPECT_EQ(all.samples.size(), samples.size());
    } else {
      ASSERT_FALSE(source);
      EXPECT_EQ(display(source.error()), "Playback error: " + c.error);
    }
  }
}

TEST(OpenSongAudio, ZippedSongDecodesForEveryMethod) {
  const fixtures::Bytes mp3 = fixtures::sine_mp3(Sine{.seconds = 1});
  const fixtures::Bytes vocals = fixtures::sine_mp3(Sine{.frequency = 880, .seconds = 1});
  // The bare MP3 is decoded once as the reference. Packing is lossless, so each zip method must
  // reproduce these samples exactly.
  const DecodedAudio expected = decode(mp3);
  fixtures::TempDir dir;
  using fixtures::ZipMethod;
  for (ZipMethod method :
       {ZipMethod::Stored, ZipMethod::Deflate, ZipMethod::Bzip2, ZipMethod::Zstd}) {
    SCOPED_TRACE(static_cast<int>(method));
    // The same path is rewritten on each pass; write_file truncates, so nothing of the previous
    // archive remains.
    fixtures::write_file(
        dir / "song.zip",
        fixtures::build_zip({{.name = "s.cdg", .data = fixtures::Bytes(48, 0), .method = method},
                             {.name = "s.mp3", .data = mp3, .method = method},
                             {.name = "s_vocals.mp3", .data = vocals, .method = method}}));
    auto media = resolve_song_media(dir / "song.zip");
    ASSERT_TRUE(media.has_value()) << display(media.error());
    auto main = open_song_audio(*media);
    ASSERT_TRUE(main.has_value()) << display(main.error());
    DecodedAudio got = read_to_end(**main);
    EXPECT_EQ(got.samples, expected.samples);

    ASSERT_TRUE(media->has_vocals);
    DecodedAudio stem =
        decode(std::vector<std::uint8_t>(media->vocals->begin(), media->vocals->end()));
    // The stem is an 880 Hz tone, hence 1760 crossings a second. The main audio has another pitch,
    // so mixing up the two entries would fail here.
    EXPECT_NEAR(measure(stem).zero_crossings_per_second, 1760, 40);
  }
}

}  // namespace
}  // namespace orv::playback
