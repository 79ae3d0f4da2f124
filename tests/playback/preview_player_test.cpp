// The preview: a song on the cue device, or its graphics on a silent clock, with its status,
// its events and its window requests.
#include "playback/preview_player.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "playback/playback_rig.hpp"
#include "support/wait.hpp"

namespace orv::playback {
namespace {

using rig::songs;
using ::testing::HasSubstr;
using namespace std::chrono_literals;
using orv::testing::wait_until;

// The tests drive a PreviewEngine by hand: commands go in through handle and time through tick,
// both stamped with a clock the fixture owns, so whole seconds pass without waiting. What the
// engine did is read back from the shared status, the recorded events, the window requests counted
// here and the streams open on a null audio host. The last test instead runs a PreviewPlayer on
// its own thread and waits for real time to pass.
class FakeWindows final : public PreviewWindowRequests {
 public:
  std::expected<void, std::string> open_window() override {
    // Counted before the refusal, so a request that fails still shows up in the total.
    ++opened;
    if (unreachable) return std::unexpected(std::string("the loop has ended"));
    return {};
  }
  void hide_window() override { ++hidden; }
  int opened = 0;
  int hidden = 0;
  bool unreachable = false;
};

// Wires one engine to fakes whose state each test can inspect.
class PreviewTest : public ::testing::Test {
 protected:
  // The order of the specs fixes the indices used later: 0 is Main and 1 is Cue in
  // open_stream_count and pull. The engine is emplaced last because it takes the host built just
  // above.
  PreviewTest() {
    output::NullDeviceSpec main, cue;
    main.name = "Main";
    cue.name = "Cue";
    host_ =
        std::make_shared<output::NullAudioHost>(std::vector<output::NullDeviceSpec>{main, cue}, 0);
    engine_.emplace(host_, status_, &events_, windows_);
  }

  // Stamps the command with now_ as it stands, so a preview's clock starts wherever the test has
  // moved time to.
  void start(const std::string& path, std::optional<std::string> device, float pitch = 0.0f) {
    engine_->handle(preview::Start{path, std::move(device), pitch}, now_);
  }
  // Returns a copy taken under the lock; a status saved earlier keeps its old values while the
  // engine updates the shared one.
  PreviewStatus status() { return *status_->lock(); }
  std::vector<std::string> event_names() {
    std::vector<std::string> out;
    for (auto& e : events_.events()) out.push_back(e.name);
    return out;
  }

  std::shared_ptr<output::NullAudioHost> host_;
  std::shared_ptr<Guarded<PreviewStatus>> status_ = std::make_shared<Guarded<PreviewStatus>>();
  RecordingEventSink events_;
  std::shared_ptr<FakeWindows> windows_ = std::make_shared<FakeWindows>();
  // Declared after the host, status, events and windows, so it is destroyed before them; it holds
  // a raw pointer to events_.
  std::optional<PreviewEngine> engine_;
  PreviewEngine::Instant now_{};
};

TEST_F(PreviewTest, ASilentPreviewRunsTheGraphicsOnAClockAndEndsASecondAfterThem) {
  // No device means a silent preview. The pitch of 9 semitones is out of range and comes back as
  // 6.
  start(songs().cdg_song, std::nullopt, 9.0f);
  PreviewStatus s = status();
  EXPECT_TRUE(s.playing);
  EXPECT_TRUE(s.silent);
  EXPECT_TRUE(s.has_cdg);
  EXPECT_EQ(s.file, songs().cdg_song);
  EXPECT_FALSE(s.device);
  EXPECT_FLOAT_EQ(s.pitch, 6.0f);
  EXPECT_DOUBLE_EQ(s.duration, 3.0);
  ASSERT_TRUE(s.frame);
  EXPECT_EQ(event_names(), std::vector<std::string>{"preview-cdg-frame"});
  EXPECT_EQ(windows_->opened, 1);

  // Nothing moves until tick is given the new time; the position is the time since the start, here
  // 1.5 s.
  now_ += 1500ms;
  engine_->tick(now_);
  EXPECT_DOUBLE_EQ(status().position, 1.5);
  EXPECT_NE(status().frame, s.frame);  // the tile at 1 s
  now_ += 2400ms;                      // 3.9 s: still within the second after the graphics
  engine_->tick(now_);
  EXPECT_TRUE(status().playing);
  // Now 4.1 s since the start, past the 3 s of graphics plus the extra second, so this tick ends
  // the preview.
  now_ += 200ms;
  engine_->tick(now_);
  s = status();
  EXPECT_FALSE(s.playing);
  EXPECT_FALSE(s.file);
  EXPECT_FALSE(s.silent);
  EXPECT_FALSE(s.frame);
  EXPECT_EQ(s.position, 0.0);
  EXPECT_DOUBLE_EQ(s.duration, 3.0);  // kept
  EXPECT_EQ(event_names().back(), "preview-ended");
  EXPECT_EQ(windows_->hidden, 1);
}

TEST_F(PreviewTest, NothingToPreviewWithoutGraphicsOrCueDevice) {
  ::testing::internal::CaptureStderr();
  // The song has no graphics and there is no device either, so nothing can run. The pitch is still
  // limited, from -9 to -6.
  start(songs().short_song, std::nullopt, -9.0f);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("preview: nothing to render for " + songs().short_song +
                        " (no cue device, no CDG)\n"));
  const PreviewStatus s = status();
  EXPECT_FALSE(s.playing);
  // The file stays in the status here, unlike after a failed start, where it is cleared.
  EXPECT_EQ(s.file, songs().short_song);
  EXPECT_EQ(s.error, kNothingToPreviewText);
  EXPECT_FALSE(s.frame);
  EXPECT_FLOAT_EQ(s.pitch, -6.0f);
  // This outcome is told through the status and stderr alone; not even preview-error is sent.
  EXPECT_TRUE(event_names().empty());
  EXPECT_EQ(windows_->opened, 1);  // so the message can be read there
}

TEST_F(PreviewTest, OnTheCueDeviceTheSongPlaysThere) {
  // An infinite pitch becomes 0 and not the upper limit of 6, which is what a plain clamp would
  // give.
  start(songs().cdg_song, std::string("Cue"), std::numeric_limits<float>::infinity());
  const PreviewStatus s = status();
  EXPECT_TRUE(s.playing);
  EXPECT_FALSE(s.silent);
  EXPECT_EQ(s.device, "Cue");
  EXPECT_FLOAT_EQ(s.pitch, 0.0f);
  EXPECT_EQ(host_->open_stream_count(1), 1u);
  EXPECT_EQ(host_->open_stream_count(0), 0u);
  // now_ stays put in this test: progress comes from the audio the device pulls. 48000 frames
  // bring the position to about 1 s, within 0.05.
  host_->pull(1, 48000);
  engine_->tick(now_);
  EXPECT_NEAR(status().position, 1.0, 0.05);
  // Three more seconds take the total to about 4 s, beyond the end of the 3 s song; the next tick
  // notices the end and closes the stream.
  host_->pull(1, 48000 * 3);
  engine_->tick(now_);
  EXPECT_FALSE(status().playing);
  EXPECT_EQ(event_names().back(), "preview-ended");
  EXPECT_EQ(host_->open_stream_count(1), 0u);
}

TEST_F(PreviewTest, FailuresKeepThePreviousDeviceAndReportTheReason) {
  // This start succeeds and sets the device to Cue, the value that must survive the failure below.
  start(songs().cdg_song, std::string("Cue"));
  ::testing::internal::CaptureStderr();
  // The running preview is torn down even though its replacement fails, which the stream count at
  // the end confirms.
  start(songs().cdg_song, std::string("Gone"));
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string message = "Preview failed: Playback error: Audio output device not found: Gone";
  EXPECT_THAT(err, HasSubstr("preview: " + message + " (" + songs().cdg_song + ")\n"));
  const PreviewStatus s = status();
  EXPECT_FALSE(s.playing);
  EXPECT_FALSE(s.file);
  EXPECT_EQ(s.error, message);
  EXPECT_EQ(s.device, "Cue");
  EXPECT_EQ(events_.events().back().name, "preview-error");
  EXPECT_EQ(events_.events().back().payload, message);
  EXPECT_EQ(windows_->opened, 1);              // only for the start that worked
  EXPECT_EQ(host_->open_stream_count(1), 0u);  // the first preview is gone
}

// Replacing a preview sends no preview-ended, while each Stop hides the window and sends one, even
// when nothing is running.
TEST_F(PreviewTest, ANewStartReplacesTheRunningOneAndAStopAlwaysEnds) {
  start(songs().cdg_song, std::nullopt);
  start(songs().cdg_song, std::string("Cue"));
  // Checked before the stops, so an end found here could only have come from the replacement.
  for (auto& name : event_names()) EXPECT_NE(name, "preview-ended");
  engine_->handle(preview::Stop{}, now_);
  engine_->handle(preview::Stop{}, now_);
  EXPECT_EQ(windows_->hidden, 2);
  EXPECT_EQ(event_names().back(), "preview-ended");
  EXPECT_EQ(event_names().size(), 4u);  // two frames, two ends
}

TEST_F(PreviewTest, AnUnreachableWindowIsReported) {
  // Must be set before the start, which is when the window is asked for. The failure has an event
  // of its own, apart from preview-error.
  windows_->unreachable = true;
  ::testing::internal::CaptureStderr();
  start(songs().cdg_song, std::nullopt);
  const std::string text =
      "could not reach the main thread to open the preview window: the loop has ended";
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("preview: " + text + "\n"));
  EXPECT_EQ(events_.events().back().name, "preview-window-error");
  EXPECT_EQ(events_.events().back().payload, text);
}

TEST_F(PreviewTest, ASongStatingAnAbsurdRateFailsToStart) {
  fixtures::TempDir dir;
  fixtures::write_file(dir / "claims.mp3",
                       fixtures::wav_file(std::vector<std::int16_t>(512, 1000), 2, 1'000'000'000));
  ::testing::internal::CaptureStderr();
  // The name says mp3 but the content is a WAV whose header claims 1,000,000,000 Hz. The rate must
  // be refused with a readable reason instead of being played.
  start((dir / "claims.mp3").string(), "Cue");
  ::testing::internal::GetCapturedStderr();
  const PreviewStatus s = status();
  EXPECT_FALSE(s.playing);
  EXPECT_EQ(s.error,
            "Preview failed: Playback error: the file states a sample rate of 1000000000 Hz; "
            "audio files hold 1000 to 768000 Hz");
  EXPECT_EQ(event_names().back(), "preview-error");
}

TEST(PreviewPlayer, ServesCommandsOnItsThreadUntilStopped) {
  output::NullDeviceSpec spec;
  spec.name = "Main";
  auto host = std::make_shared<output::NullAudioHost>(std::vector<output::NullDeviceSpec>{spec}, 0);
  RecordingEventSink events;
  // Built without window requests: the player has to cope with a null pointer there.
  PreviewPlayer preview(host, &events, nullptr, 10ms);
  ASSERT_TRUE(preview.send(preview::Start{songs().cdg_song, std::nullopt, 0.0f}));
  wait_until([&] { return preview.status().position >= 0.05; }, 10s);
  // Repeats the waited-for condition, so a wait that runs out of time fails the test.
  EXPECT_GE(preview.status().position, 0.05);
  preview.stop();
  // After stop the command is refused with an error.
  auto refused = preview.send(preview::Stop{});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "sending on a closed channel");
}

}  // namespace
}  // namespace orv::playback
