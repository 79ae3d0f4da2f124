// The analysis read from a file as it decodes: the same result as analysing the whole decoded
// track, for every stored form, in memory that does not grow with the track.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "dj/analysis/track_analysis.hpp"
#include "dj/source/track_decoder.hpp"
#include "dj_test_audio.hpp"
#include "heap_probe.hpp"

namespace orv::dj {
namespace {

using testing::TempDir;

// `stereo` spread over `channels` (each pair of channels a copy of it; one channel its left).
std::vector<float> spread(const std::vector<float>& stereo, std::uint16_t channels) {
  std::vector<float> out;
  out.reserve(stereo.size() / 2 * channels);
  for (std::size_t i = 0; i + 1 < stereo.size(); i += 2) {
    for (std::uint16_t c = 0; c < channels; ++c) out.push_back(stereo[i + (c % 2)]);
  }
  return out;
}

// A tune with a click on every beat, so that it has a tempo to measure.
std::vector<float> with_clicks(std::vector<float> stereo, std::uint32_t rate) {
  const auto clicks =
      testing::click_track(100, rate, static_cast<double>(stereo.size() / 2) / rate);
  for (std::size_t i = 0; i < clicks.size() && 2 * i + 1 < stereo.size(); ++i) {
    stereo[2 * i] += clicks[i];
    stereo[2 * i + 1] += clicks[i];
  }
  return stereo;
}

void expect_same(const TrackAnalysis& a, const TrackAnalysis& b) {
  EXPECT_EQ(a.duration_secs, b.duration_secs);
  EXPECT_EQ(a.waveform, b.waveform);
  ASSERT_EQ(a.tempo.has_value(), b.tempo.has_value());
  if (a.tempo) {
    EXPECT_EQ(a.tempo->bpm, b.tempo->bpm);
    EXPECT_EQ(a.tempo->bpm_confidence, b.tempo->bpm_confidence);
    EXPECT_EQ(a.tempo->beat_anchor_secs, b.tempo->beat_anchor_secs);
    EXPECT_EQ(a.tempo->beat_interval_secs, b.tempo->beat_interval_secs);
  }
  ASSERT_EQ(a.key.has_value(), b.key.has_value());
  if (a.key) {
    EXPECT_EQ(a.key->key_camelot, b.key->key_camelot);
    EXPECT_EQ(a.key->key_confidence, b.key->key_confidence);
  }
}

TEST(AnalysisFromFile, SameAsTheWholeDecodedTrackForEveryStoredForm) {
  struct Case {
    const char* name;
    std::vector<float> stereo;
    std::uint32_t rate;
    std::uint16_t channels;
    bool float32;
  };
  const std::vector<Case> cases = {
      {"96 kHz, 8 channels, float", testing::stereo_melody(96000, 6.0, 3), 96000, 8, true},
      {"44.1 kHz, stereo, 16-bit", testing::click_track(124, 44100, 8.0), 44100, 2, false},
      {"22.05 kHz, mono, 16-bit", with_clicks(testing::stereo_melody(22050, 7.0, 5), 22050), 22050,
       1, false},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir.path() / "track.wav";
    testing::write_wav(path, spread(c.stereo, c.channels), c.channels, c.rate, c.float32);
    auto whole = decode_audio_file(path);
    ASSERT_TRUE(whole.has_value());
    const TrackAnalysis expected = analyze_audio(*whole);
    const auto streamed = analyze_audio_file(path, nullptr);
    ASSERT_TRUE(streamed.has_value());
    expect_same(*streamed, expected);
    EXPECT_TRUE(expected.tempo || expected.key) << "the case measures nothing";
  }

  // Failures are the decoder's.
  std::atomic<bool> stop{true};
  const auto stopped = analyze_audio_file(dir.path() / "track.wav", &stop);
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().kind, DecodeErrorKind::Stopped);
  const auto missing = analyze_audio_file(dir.path() / "none.wav", nullptr);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), decode_audio_file(dir.path() / "none.wav").error());
}

// A source four times the size of the deck's stereo floats: the deck's decode holds its output
// and nothing of the source beside it, and the analysis a small part of either.
TEST(AnalysisFromFile, MemoryStaysWithinTheOutputNotTheSource) {
  if (!ORV_COUNTS_ALLOCATIONS) GTEST_SKIP() << "allocations are not counted under a sanitizer";
  constexpr std::uint32_t kRate = 96000;
  constexpr double kSecs = 8.0;
  TempDir dir;
  const auto path = dir.path() / "surround.wav";
  testing::write_wav(path, spread(testing::stereo_melody(kRate, kSecs, 3), 8), 8, kRate, true);
  const auto stereo_bytes = static_cast<std::size_t>(kSecs * kRate) * 2 * sizeof(float);

  testing::heap::start_peak();
  {
    const auto track = decode_audio_file(path);
    ASSERT_TRUE(track.has_value());
    EXPECT_EQ(track->samples.size() * sizeof(float), stereo_bytes);
  }
  const std::size_t deck_peak = testing::heap::stop_peak();
  EXPECT_LT(deck_peak, stereo_bytes + stereo_bytes / 10);

  testing::heap::start_peak();
  const auto analysis = analyze_audio_file(path, nullptr);
  const std::size_t analysis_peak = testing::heap::stop_peak();
  ASSERT_TRUE(analysis.has_value());
  EXPECT_EQ(analysis->duration_secs, kSecs);
  EXPECT_LT(analysis_peak, stereo_bytes / 4);
}

}  // namespace
}  // namespace orv::dj
