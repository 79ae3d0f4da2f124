/*
 * Feeds known signals through `LevelMeter` and checks that the samples come out unchanged while
 * levels, a sample count and an end flag appear in its taps. `Metered` puts a meter over a
 * `BufferSource` and pulls from it, and the tests then read the taps. Levels change only when a
 * window fills or the stream ends, so the exact pull counts matter; they count interleaved
 * samples, not frames.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "playback/meter.hpp"
#include "playback/output/buffer_source.hpp"

namespace orv::playback {
namespace {

using output::BufferSource;

// Interleaved, with the same value on every channel. The amplitude is 0.5, so the RMS is 0.5 /
// sqrt(2), about 0.3536.
std::vector<float> sine(std::size_t frames, std::uint16_t channels, double hz, std::uint32_t rate) {
  std::vector<float> out(frames * channels);
  for (std::size_t i = 0; i < frames; ++i) {
    const auto v = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * hz * i / rate));
    for (std::uint16_t c = 0; c < channels; ++c) out[i * channels + c] = v;
  }
  return out;
}

struct Metered {
  LevelMeter meter;
  std::vector<float> passed;
  Metered(std::vector<float> samples, std::uint16_t channels, std::uint32_t rate)
      : meter(std::make_unique<BufferSource>(std::move(samples), channels, rate), rate, channels) {}
  // Pulls `count` samples in odd-sized reads so windows straddle reads.
  std::size_t pull(std::size_t count) {
    std::size_t got = 0;
    float buf[333];
    while (got < count) {
      // The cap on the last read makes `pull` stop exactly at `count`. A 2048 boundary falls
      // inside the seventh read, since six reads of 333 give 1998.
      const std::size_t n = meter.read(buf, std::min<std::size_t>(333, count - got));
      // A read of 0 means the source has ended, so `pull` may return less than `count`.
      if (n == 0) break;
      passed.insert(passed.end(), buf, buf + n);
      got += n;
    }
    return got;
  }
};

TEST(LevelMeter, PassesSamplesUnchangedAndCountsThem) {
  // 5000 stereo frames are 10000 samples, so pulling 7000 leaves the stream unfinished.
  const auto input = sine(5000, 2, 440, 48000);
  Metered m(input, 2, 48000);
  EXPECT_EQ(m.meter.channels(), 2);
  EXPECT_EQ(m.meter.sample_rate(), 48000u);
  m.pull(7000);
  EXPECT_EQ(m.passed, std::vector<float>(input.begin(), input.begin() + 7000));
  EXPECT_EQ(m.meter.taps()->samples_played.load(), 7000u);
  EXPECT_FALSE(m.meter.taps()->finished.load());
}

TEST(LevelMeter, LevelsOfKnownSignals) {
  struct Case {
    const char* what;
    std::vector<float> samples;
    float peak, rms;
  };
  std::vector<float> alternating(4096);
  // Every sample has magnitude 0.5, so peak and RMS agree. In stereo the left channel is all +0.5
  // and the right all -0.5, so a meter that averaged the channels first would read 0.
  for (std::size_t i = 0; i < alternating.size(); ++i) alternating[i] = i % 2 ? -0.5f : 0.5f;
  const Case cases[] = {
      {"silence", std::vector<float>(4096, 0.0f), 0.0f, 0.0f},
      {"alternating", alternating, 0.5f, 0.5f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Metered m(c.samples, 2, 44100);
    // This takes the whole buffer but stops before the read that returns 0, which would reset the
    // levels.
    m.pull(4096);
    const MeterLevels levels = m.meter.taps()->read();
    EXPECT_FLOAT_EQ(levels.peak, c.peak);
    EXPECT_FLOAT_EQ(levels.rms, c.rms);
    if (c.peak == 0.0f) {
      for (float b : levels.bands) EXPECT_EQ(b, 0.0f);
    }
  }
}

TEST(LevelMeter, SineLandsInItsBand) {
  Metered m(sine(20000, 2, 1000, 44100), 2, 44100);
  // 24576 of the 40000 samples, so the levels come from a stream still running.
  m.pull(2048 * 12);
  const MeterLevels levels = m.meter.taps()->read();
  EXPECT_NEAR(levels.peak, 0.5f, 0.002f);
  EXPECT_NEAR(levels.rms, 0.3536f, 0.005f);
  EXPECT_GT(levels.bands[4], 0.3f);  // 1000 Hz, at 0 dB peak gain: about the RMS
  EXPECT_GT(levels.bands[4], 2 * levels.bands[3]);
  EXPECT_GT(levels.bands[4], 2 * levels.bands[5]);
  EXPECT_LT(levels.bands[0], 0.05f);
}

TEST(LevelMeter, LowRateCollapsesTheTopBands) {
  Metered m(sine(20000, 1, 9000, 22050), 1, 22050);
  m.pull(2048 * 4);
  const MeterLevels levels = m.meter.taps()->read();
  EXPECT_GT(levels.bands[9], 0.1f);
  EXPECT_EQ(levels.bands[9], levels.bands[10]);  // both at 0.45 x 22050 = 9922.5 Hz
  // A centre of 11000 Hz is above the 9922.5 Hz limit for this rate and is lowered to it, so both
  // calls give the same coefficients.
  const BandFilter a = BandFilter::centred(11000, 22050);
  const BandFilter b = BandFilter::centred(9922.5f, 22050);
  EXPECT_EQ(a.b0, b.b0);
  EXPECT_EQ(a.a1, b.a1);
}

TEST(LevelMeter, OnlyWholeWindowsPublishAndTheEndZeroes) {
  // 2048 + 100 samples of full scale: the first window is published, the partial one never.
  Metered m(std::vector<float>(2148, 1.0f), 1, 48000);
  // One sample short of a window, so the peak is still 0 until the next pull.
  m.pull(2047);
  EXPECT_EQ(m.meter.taps()->peak(), 0.0f);
  m.pull(1);
  EXPECT_FLOAT_EQ(m.meter.taps()->peak(), 1.0f);
  EXPECT_FLOAT_EQ(m.meter.taps()->rms(), 1.0f);
  m.pull(100);
  EXPECT_FLOAT_EQ(m.meter.taps()->peak(), 1.0f);
  EXPECT_FALSE(m.meter.taps()->finished.load());

  // The pulls consumed exactly 2148 samples without seeing the end. Only this further read, which
  // returns 0, sets `finished` and clears the levels.
  float buf[8];
  EXPECT_EQ(m.meter.read(buf, 8), 0u);
  const MeterLevels end = m.meter.taps()->read();
  EXPECT_TRUE(m.meter.taps()->finished.load());
  EXPECT_EQ(end.peak, 0.0f);
  EXPECT_EQ(end.rms, 0.0f);
  for (float b : end.bands) EXPECT_EQ(b, 0.0f);
  // Reading again after the end still gives 0 and leaves the count alone.
  EXPECT_EQ(m.meter.read(buf, 8), 0u);
  EXPECT_EQ(m.meter.taps()->samples_played.load(), 2148u);
}

TEST(LevelMeter, TapsKeepTheStreamFormat) {
  // Zero channels and a zero rate must get through construction and reading, and appear in the
  // taps as given.
  LevelMeter meter(std::make_unique<BufferSource>(std::vector<float>{}, 0, 0), 0, 0);
  EXPECT_EQ(meter.taps()->sample_rate, 0u);
  EXPECT_EQ(meter.taps()->channels, 0);
  float buf[4];
  EXPECT_EQ(meter.read(buf, 4), 0u);  // an empty source just ends
  EXPECT_TRUE(meter.taps()->finished.load());
}

}  // namespace
}  // namespace orv::playback
