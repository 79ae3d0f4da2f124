/*
 * Checks opening an output, loading songs and controlling a player against a device that produces
 * sound only when pulled. The fixture encodes its songs once for the suite and gives each test a
 * new host and player; a test loads a song, pulls a stretch of audio, and then measures the
 * captured samples or reads the player's position. Tones of known pitch and loudness make the
 * results computable: 440 Hz marks the main track and 1000 Hz the guide vocal. Captured audio is
 * at the device's rate, so frame 4800 is 0.1 s into a pull.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <thread>

#include "playback/fixtures.hpp"
#include "playback/output/null_host.hpp"
#include "playback/player.hpp"
#include "playback/player_chain.hpp"

namespace orv::playback {
namespace {

using output::NullAudioHost;
using output::NullDeviceSpec;

constexpr std::size_t kRate = 48000;  // the null device's rate; the songs are at 44.1 kHz

NullDeviceSpec device(std::string name) {
  NullDeviceSpec spec;
  spec.name = std::move(name);
  spec.sample_rate = kRate;
  spec.channels = 2;
  spec.default_buffer_frames = 480;
  return spec;
}

// Power of one frequency in channel 0 of an interleaved stereo capture (Goertzel), normalised so
// that a sine of amplitude a reads about a.
double tone_level(const std::vector<float>& capture, double hz, std::size_t from, std::size_t to) {
  // The windows used in the tests hold whole cycles, so one tone does not leak into the reading of
  // another: 4800 to 24000 is 0.4 s, which is 176 cycles of 440 Hz and 400 of 1000 Hz.
  const double w = 2 * std::numbers::pi * hz / kRate;
  double s1 = 0, s2 = 0;
  for (std::size_t f = from; f < to; ++f) {
    // The capture is interleaved stereo, so frame f has its first channel at f * 2.
    const double s = capture[f * 2] + 2 * std::cos(w) * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
  // A sine of amplitude a over N samples gives a magnitude of a * N / 2; twice that over N brings
  // back a.
  return 2 * std::sqrt(power) / static_cast<double>(to - from);
}

// Counts the sign changes in the first channel; a sine makes two in each cycle. It suits a single
// clean tone only, since a second tone would add crossings of its own.
double zero_crossing_hz(const std::vector<float>& capture, std::size_t from, std::size_t to) {
  int crossings = 0;
  for (std::size_t f = from + 1; f < to; ++f) {
    if ((capture[(f - 1) * 2] < 0) != (capture[f * 2] < 0)) ++crossings;
  }
  return crossings / 2.0 / (static_cast<double>(to - from) / kRate);
}

// Songs shared by the whole suite (encoding MP3s is the slow part).
class PlayerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fixtures::TempDir();
    using fixtures::Sine;
    fixtures::write_file(*dir_ / "song.mp3", fixtures::sine_mp3(Sine{440, 0.5, 44100, 2, 3.0}));
    fixtures::write_file(*dir_ / "song(vocals).mp3",
                         fixtures::sine_mp3(Sine{1000, 0.5, 44100, 2, 3.0}));
    // Found beside the song as its second vocal but impossible to decode, for the test that such a
    // stem is left out.
    fixtures::write_file(*dir_ / "song_harmony.mp3", fixtures::to_bytes("not audio at all"));
    // Encoded at the device's own rate, so it is not resampled and the position tests on it can
    // use tight tolerances.
    fixtures::write_file(*dir_ / "long.mp3",
                         fixtures::sine_mp3(Sine{440, 0.5, 48000, 1, 75.0}, 32000));
    fixtures::write_file(*dir_ / "short.mp3", fixtures::sine_mp3(Sine{440, 0.5, 44100, 2, 0.5}));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string song(const char* name) { return (*dir_ / name).string(); }

  // Each test gets its own player on the default output. The check is not fatal because
  // constructors cannot use fatal assertions.
  PlayerTest() : host_({device("Main"), device("Cue")}) {
    auto opened = open_output_stream(host_, std::nullopt);
    EXPECT_TRUE(opened.has_value());
    player_ = std::move(*opened);
  }

  // Pulls from the first device and takes the capture away, so the result holds this stretch alone
  // and its indexes start at 0.
  std::vector<float> play_for(double seconds) {
    host_.pull(0, static_cast<std::size_t>(seconds * kRate));
    return host_.take_captured(0);
  }

  // Shared by the suite and created before its first test; the tests only read from it.
  static fixtures::TempDir* dir_;
  // Declared before the player so that it is destroyed after it: the player's output is a stream
  // on this host.
  NullAudioHost host_;
  KaraokePlayer player_;
};

fixtures::TempDir* PlayerTest::dir_ = nullptr;

TEST(OpenOutputStream, ChoosesDevicesAndReportsFailures) {
  NullDeviceSpec refusing = device("Broken");
  refusing.open_error = output::HostError::backend("device busy");
  // Two devices are called exactly "Speakers", at index 0 and 3, and one differs only in case. The
  // default is index 2.
  NullAudioHost host(
      {device("Speakers"), device("speakers"), device("HDMI"), device("Speakers"), refusing}, 2);

  auto named = open_output_stream(host, std::string("Speakers"));
  ASSERT_TRUE(named.has_value());
  EXPECT_EQ(named->output->device().id, NullAudioHost::device_id(0));  // the first of equals
  EXPECT_EQ(host.open_stream_count(0), 1u);
  EXPECT_EQ(named->play_state, PlayState::Idle);
  EXPECT_EQ(named->vocals_volume, 0.0f);
  EXPECT_EQ(named->volume, 1.0f);

  auto by_default = open_output_stream(host, std::nullopt);
  ASSERT_TRUE(by_default.has_value());
  EXPECT_EQ(by_default->output->device().id, NullAudioHost::device_id(2));

  // A device asked for by name is never replaced by another one: a wrong case counts as not found,
  // and a device that refuses reports its own error.
  const std::pair<std::optional<std::string>, std::string> failures[] = {
      {"SPEAKERS", "Playback error: Audio output device not found: SPEAKERS"},
      {"Broken", "Playback error: A backend-specific error has occurred: device busy"},
  };
  for (const auto& [name, text] : failures) {
    auto failed = open_output_stream(host, name);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(display(failed.error()), text);
  }

  // Finding a device by name needs the list of devices, so a failure to list them is passed on
  // instead of being reported as "not found".
  host.set_enumeration_error(output::HostError::backend("bus error"));
  auto unlisted = open_output_stream(host, std::string("Speakers"));
  ASSERT_FALSE(unlisted.has_value());
  EXPECT_EQ(display(unlisted.error()),
            "Playback error: A backend-specific error has occurred: bus error");

  // The listing still fails from the step above, so with no default there is nothing left to try.
  host.set_default_device(std::nullopt);
  auto none = open_output_stream(host, std::nullopt);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(display(none.error()), "Playback error: NoDevice");
}

TEST(OpenOutputStream, DefaultThatWillNotOpenFallsBackInOrder) {
  NullDeviceSpec refusing = device("Default");
  refusing.open_error = output::HostError{output::HostErrorKind::DeviceNotAvailable, {}};
  NullDeviceSpec also = device("Other");
  also.config_error = output::HostError::backend("no config");
  // The default at index 1 refuses to open. The others are then tried in list order: index 0 fails
  // on its configuration and index 2 opens.
  NullAudioHost host({also, refusing, device("Last")}, 1);
  auto opened = open_output_stream(host, std::nullopt);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->output->device().id, NullAudioHost::device_id(2));

  NullDeviceSpec last = device("Last");
  last.open_error = output::HostError::backend("gone too");
  host.set_device_spec(2, last);
  // Gives up the stream opened above before the second attempt, in which all three devices fail.
  // The error that comes back is the default's, not that of the last device tried.
  opened->output.reset();
  auto failed = open_output_stream(host, std::nullopt);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(display(failed.error()),
            "Playback error: The requested device is no longer available. For example, it has "
            "been unplugged.");
}

TEST(ListKaraokeOutputDevices, DefaultFirstOnce) {
  // The default moves from its place in the list to the front and is not repeated there; the
  // others keep their order.
  NullAudioHost host({device("Headphones"), device("Speakers"), device("HDMI")}, 1);
  EXPECT_EQ(list_karaoke_output_devices(host),
            (std::vector<std::string>{"Speakers", "Headphones", "HDMI"}));
}

TEST_F(PlayerTest, PlaysTheMainTrackWithStemsMutedUntilRaised) {
  auto media = player_load(player_, song("song.mp3"));
  ASSERT_TRUE(media.has_value()) << display(media.error());
  EXPECT_TRUE(media->has_vocals);
  EXPECT_TRUE(media->has_vocals2);  // present on disk, but not decodable
  EXPECT_EQ(player_.play_state, PlayState::Playing);
  EXPECT_EQ(player_.current_path, song("song.mp3"));
  ASSERT_TRUE(player_.vocals_sink.has_value());
  EXPECT_FALSE(player_.vocals2_sink.has_value());  // left out without an error

  auto out = play_for(0.5);
  // The first 0.1 s is left out of the measurement. The main tone comes through at its full
  // amplitude of 0.5, while the stem's 1000 Hz is practically absent.
  EXPECT_NEAR(tone_level(out, 440, 4800, 24000), 0.5, 0.05);
  EXPECT_LT(tone_level(out, 1000, 4800, 24000), 0.01);

  player_set_volume(player_, 0.8f);
  player_set_vocals_volume(player_, 0.5f);
  // A stem's sink gets the product of both volumes, 0.8 * 0.5 = 0.4, so the main volume scales the
  // vocals too. With tones of amplitude 0.5 the output is then 0.5 * 0.8 = 0.4 for the song and
  // 0.5 * 0.4 = 0.2 for the vocal.
  EXPECT_FLOAT_EQ(player_.vocals_sink->volume(), 0.4f);
  EXPECT_FLOAT_EQ(player_.main_sink->volume(), 0.8f);
  out = play_for(0.5);
  EXPECT_NEAR(tone_level(out, 440, 2400, 24000), 0.4, 0.05);
  EXPECT_NEAR(tone_level(out, 1000, 2400, 24000), 0.2, 0.03);

  const MeterLevels levels = player_levels(player_);
  // The RMS of a sine is its amplitude over the square root of 2: 0.5 / 1.414 = 0.354. With the
  // volume of 0.8 applied it would be 0.283.
  EXPECT_NEAR(levels.rms, 0.354, 0.02);  // measured before the volume
  EXPECT_NEAR(levels.peak, 0.5, 0.03);
  EXPECT_GT(levels.bands[2] + levels.bands[3], 0.1);
}

TEST_F(PlayerTest, ControlsRefusedOrIgnoredInTheWrongState) {
  // Both calls run while the array is being built, on a player that has loaded nothing.
  const std::pair<std::expected<void, AudioError>, std::string> idle[] = {
      {player_pause(player_), "Playback error: Cannot pause: nothing is playing"},
      {player_resume(player_), "Playback error: Cannot resume: nothing is paused"},
  };
  for (const auto& [result, text] : idle) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(display(result.error()), text);
  }
  auto seek = player_seek(player_, 1.0);
  ASSERT_FALSE(seek.has_value());
  EXPECT_EQ(display(seek.error()), "Playback error: No current file to seek");

  ASSERT_TRUE(player_load(player_, song("song.mp3")));
  EXPECT_TRUE(player_resume(player_).has_value());  // playing: nothing happens
  ASSERT_TRUE(player_pause(player_).has_value());
  // Pausing a paused player succeeds and changes nothing, unlike pausing an idle one.
  ASSERT_TRUE(player_pause(player_).has_value());
  EXPECT_EQ(player_.play_state, PlayState::Paused);
}

TEST_F(PlayerTest, PauseFreezesPositionAndSilencesAllSinks) {
  ASSERT_TRUE(player_load(player_, song("song.mp3")));
  // Raises the stem so that both sinks are sounding; with it muted, the silence below would say
  // nothing about the stem.
  player_set_vocals_volume(player_, 1.0f);
  play_for(1.0);
  // The 44.1 kHz song is resampled; the resampler reads some 30 ms ahead of what is heard.
  EXPECT_NEAR(player_position(player_), 1.0, 0.05);
  ASSERT_TRUE(player_pause(player_));
  const double held = player_position(player_);
  const auto silent = play_for(0.5);
  // Exact zeros: a paused sink adds nothing at all, not even a faded rest.
  for (float v : silent) ASSERT_EQ(v, 0.0f);
  EXPECT_EQ(player_position(player_), held);
  EXPECT_EQ(player_levels(player_).rms, 0.0f);  // not shown while paused
  EXPECT_GT(player_.taps->rms(), 0.3f);         // but the meter keeps its last window
  EXPECT_FALSE(player_finished(player_));
  ASSERT_TRUE(player_resume(player_));
  play_for(0.5);
  // Resuming continues from the held position; the half second pulled while paused does not count.
  EXPECT_NEAR(player_position(player_), held + 0.5, 0.05);
}

TEST_F(PlayerTest, SeekRebuildsAtThePositionAndResumes) {
  ASSERT_TRUE(player_load(player_, song("long.mp3")));
  ASSERT_TRUE(player_pause(player_));
  // Setting the field alone does not touch the running sources. The seek rebuilds them, and
  // build_tempo then shows the tempo they were built with.
  player_.tempo = 1.25f;
  auto seek = player_seek(player_, 60.0);
  ASSERT_TRUE(seek.has_value());
  // A seek starts playback even from a pause, so a caller who wants to stay paused has to pause
  // again.
  EXPECT_EQ(player_.play_state, PlayState::Playing);
  EXPECT_EQ(player_.build_tempo, 1.25f);
  EXPECT_DOUBLE_EQ(player_position(player_), 60.0);
  play_for(10.0);
  // 10 s heard at tempo 1.25 are 12.5 s of the song (at the device's rate: nothing read ahead).
  EXPECT_NEAR(player_position(player_), 72.5, 0.01);

  // A negative, NaN or infinite target counts as the start of the song. A finite one beyond the
  // end is kept and ends the track, as the case of 1e300 below shows.
  for (double bad : {-3.0, std::nan(""), static_cast<double>(INFINITY)}) {
    ASSERT_TRUE(player_seek(player_, bad).has_value());
    EXPECT_EQ(player_.start_offset, 0.0);
  }
  player_.tempo = 1.0f;
  ASSERT_TRUE(player_seek(player_, 1e300));  // far past the end: no crash, the track ends
  // A short pull, so that the device finds out that the sources have nothing left.
  play_for(0.05);
  EXPECT_TRUE(player_finished(player_));
}

// The song plays at the tempo asked for: 10 s heard are 10 s x tempo of the song, to 0.05%, with
// or without a key change (the song at the device's rate: nothing is read ahead).
TEST_F(PlayerTest, ThePositionRunsAtTheTempoAskedFor) {
  ASSERT_TRUE(player_load(player_, song("long.mp3")));
  const std::pair<float, float> settings[] = {{0.0f, 0.5f},  {0.0f, 0.8f}, {0.0f, 1.1f},
                                              {0.0f, 1.25f}, {0.0f, 1.5f}, {0.0f, 2.0f},
                                              {2.0f, 1.1f},  {-3.0f, 0.9f}};
  for (const auto& [pitch, tempo] : settings) {
    SCOPED_TRACE(::testing::Message() << "pitch " << pitch << " tempo " << tempo);
    player_.pitch = pitch;
    player_.tempo = tempo;
    // Seeking to the start rebuilds the sources with the new pitch and tempo and also resets the
    // position, so every setting is measured from 0.
    ASSERT_TRUE(player_seek(player_, 0.0));
    play_for(10.0);
    const double want = 10.0 * static_cast<double>(tempo);
    // The tolerance grows with the distance: at tempo 1.25 the goal is 12.5 s and may be missed by
    // 6.25 ms. The fastest setting uses 20 s of the 75 s song.
    EXPECT_NEAR(player_position(player_), want, 5e-4 * want);
  }
}

// A whole song at every step of the tempo control (0.01 from 0.5 to 2.0, some with a key change):
// the position reaches the song's length exactly when its audio ends, so the graphics and the
// 30-second count follow the audio.
TEST_F(PlayerTest, ThePositionFollowsThePlayedAudioOverAWholeSongAtEveryTempoStep) {
  ASSERT_TRUE(player_load(player_, song("song.mp3")));
  SongMedia media;
  // 8 kHz mono keeps 151 whole songs quick.
  constexpr double kSongSecs = 8.0;
  media.audio = share_bytes(fixtures::sine_wav(fixtures::Sine{440, 0.5, 8000, 1, kSongSecs}));
  // Counting in whole hundredths keeps rounding errors from adding up over the 151 steps.
  for (int step = 50; step <= 200; ++step) {
    const float tempo = static_cast<float>(step) / 100.0f;
    SCOPED_TRACE(tempo);
    player_.tempo = tempo;
    // Steps ending in 3, from 53 to 193, also get a key change of two semitones, which makes 15 of
    // the 151.
    player_.pitch = step % 10 == 3 ? 2.0f : 0.0f;
    ASSERT_TRUE(player_start_sources(player_, media, 0.0));
    double before_end = 0.0;
    // The limit of 100 pulls, 50 s of sound, only guards against a song that never ends: the
    // slowest tempo, 0.5, needs 16 s, or 32 pulls.
    for (int pulls = 0; !player_finished(player_) && pulls < 100; ++pulls) {
      before_end = player_position(player_);
      play_for(0.5);
    }
    ASSERT_TRUE(player_finished(player_));
    // Before the pull that ended the song the position was still short of its length, so it did
    // not reach the end ahead of the audio.
    EXPECT_LT(before_end, kSongSecs);
    EXPECT_NEAR(player_position(player_), kSongSecs, 1e-3);
  }
}

TEST_F(PlayerTest, KeyChangeReachesTheOutput) {
  // The key is set before loading, so the first sources are already built with it.
  player_.pitch = 2.0f;
  ASSERT_TRUE(player_load(player_, song("song.mp3")));
  const auto out = play_for(2.0);
  // Two semitones up is 440 * 2^(2/12) = 493.9 Hz. The window of 66000 frames lasts 1.375 s, so
  // one crossing more or less moves the result by only 0.36 Hz, well inside the 4 Hz allowed.
  EXPECT_NEAR(zero_crossing_hz(out, 24000, 90000), 440.0 * std::exp2(2.0 / 12), 4.0);
}

TEST_F(PlayerTest, NaturalEndAndStopKeepSettingsForTheNextSong) {
  ASSERT_TRUE(player_load(player_, song("short.mp3")));
  EXPECT_FALSE(player_finished(player_));
  // Pulls twice the song's length. The position must stay at the song's end, 0.5 s, and not run on
  // with the device.
  play_for(1.0);
  EXPECT_TRUE(player_finished(player_));
  EXPECT_NEAR(player_position(player_), 0.5, 0.03);
  EXPECT_EQ(player_levels(player_).peak, 0.0f);  // the meter zeroes at the end

  player_set_volume(player_, 0.5f);
  player_set_vocals_volume(player_, 0.6f);
  player_.tempo = 1.1f;
  // Stopping drops the song and its position but leaves volume, vocals volume and tempo on the
  // player. The next load applies them: the vocals sink gets 0.5 * 0.6 = 0.3.
  player_stop(player_);
  EXPECT_EQ(player_.play_state, PlayState::Idle);
  EXPECT_FALSE(player_.media.has_value());
  EXPECT_EQ(player_position(player_), 0.0);
  EXPECT_TRUE(player_finished(player_));
  ASSERT_TRUE(player_load(player_, song("song.mp3")));
  EXPECT_FLOAT_EQ(player_.main_sink->volume(), 0.5f);
  EXPECT_FLOAT_EQ(player_.vocals_sink->volume(), 0.3f);
  EXPECT_EQ(player_.build_tempo, 1.1f);
}

TEST_F(PlayerTest, FailuresLeaveThePlayerAsItWas) {
  auto missing = player_load(player_, song("nowhere.mp3"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, AudioErrorKind::Io);
  EXPECT_EQ(player_.play_state, PlayState::Idle);

  ASSERT_TRUE(player_load(player_, song("song.mp3")));
  // A copy of the sink as it is now; comparing with it later shows whether a failed rebuild put a
  // new one in its place.
  const auto sink = player_.main_sink;
  SongMedia garbage = *player_.media;
  // Only the main audio is spoilt; everything else is a copy of the loaded song.
  garbage.audio = share_bytes(fixtures::to_bytes("definitely not an mp3 file"));
  auto rebuilt = player_start_sources(player_, garbage, 1.0);
  ASSERT_FALSE(rebuilt.has_value());
  EXPECT_EQ(display(rebuilt.error()), "Playback error: Unrecognized format");
  EXPECT_EQ(player_.main_sink, sink);
  // The failed call asked for 1.0 s, so an offset of 0 shows that nothing was stored before the
  // new sources were ready. The tone check after it shows the old song still sounding.
  EXPECT_EQ(player_.start_offset, 0.0);
  EXPECT_NEAR(tone_level(play_for(0.2), 440, 2400, 9600), 0.5, 0.05);

  // The output is gone: building sinks fails with NoDevice and the old sinks are kept.
  player_.output.reset();
  EXPECT_EQ(host_.open_stream_count(0), 0u);
  auto closed = player_seek(player_, 0.5);
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(display(closed.error()), "Playback error: NoDevice");
  EXPECT_EQ(player_.main_sink, sink);
}

TEST(AdvanceSource, SkipsSongTimeFrameByFrame) {
  auto wav = fixtures::sine_wav(fixtures::Sine{440, 0.5, 8000, 2, 2.0});
  // Two seconds at 8 kHz stereo are 16000 frames or 32000 samples. Skipping 0.5 s takes 4000
  // frames, leaving 24000 samples; 1.99999 s is 15999.92 frames, rounded down to 15999, which
  // leaves one frame of two samples. Offsets past the end, however large, leave nothing.
  for (const auto& [offset, left] : std::vector<std::pair<double, std::size_t>>{
           {0.0, 32000}, {0.5, 24000}, {1.99999, 2}, {5.0, 0}, {1e300, 0}}) {
    // Advancing uses the source up, so every offset gets a newly decoded one.
    auto source = decode_song_bytes(share_bytes(wav));
    ASSERT_TRUE(source.has_value());
    advance_source(**source, offset);
    EXPECT_EQ(read_to_end(**source).samples.size(), left) << offset;
  }
}

TEST(CrossfadeLink, DroppingTheLinkWakesTheWorker) {
  auto [link, receiver] = make_crossfade_link();
  EXPECT_FALSE(receiver.cancelled());
  // Held in an optional so that the other thread can destroy the link at a moment of its choosing.
  std::optional<CrossfadeLink> held(std::move(link));
  std::thread dropper([&] { held.reset(); });
  // True means woken by the drop; the 30 s are only a limit and would give false. It makes no
  // difference whether the link goes before or during the wait.
  EXPECT_TRUE(receiver.wait_cancelled(std::chrono::seconds(30)));
  dropper.join();
  EXPECT_TRUE(receiver.cancelled());
}

}  // namespace
}  // namespace orv::playback
