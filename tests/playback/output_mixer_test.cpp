/*
 * Runs the output mixer on a null host that the test pulls by hand, and checks the captured
 * samples for volume, queueing, pausing, stopping and format conversion. The fixture opens the
 * mixer on the host's default device; tests create sinks through its handle, append sources, and
 * pull frames, which makes the mixer read the sources before the call returns. Sample values and
 * queue counts can therefore be compared right after a pull without waiting. Two sources defined
 * here change something in the middle of playback: one calls a hook, the other switches its
 * format.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

#include "playback/output/buffer_source.hpp"
#include "playback/output/converter.hpp"
#include "playback/output/mixer.hpp"
#include "playback/output/null_host.hpp"

namespace orv::playback::output {
namespace {

std::vector<float> constant(std::size_t samples, float value) {
  return std::vector<float>(samples, value);
}

std::vector<float> sine(std::size_t frames, double hz, std::uint32_t rate, float amp = 0.5f) {
  std::vector<float> out(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    out[i] = amp * static_cast<float>(std::sin(2 * std::numbers::pi * hz * i / rate));
  }
  return out;
}

// Calls `hook` once, after `trigger` samples have been read: a control change that lands in the
// middle of a device block, as one from another thread would.
class HookSource final : public SampleSource {
 public:
  HookSource(std::vector<float> samples, std::size_t trigger, std::function<void()> hook)
      : inner_(std::move(samples), 1, 48000), trigger_(trigger), hook_(std::move(hook)) {}
  std::uint16_t channels() const override { return 1; }
  std::uint32_t sample_rate() const override { return 48000; }
  std::size_t read(float* out, std::size_t max) override {
    const std::size_t n = inner_.read(out, max);
    read_ += n;
    // The exchange empties hook_ before the call, so it cannot fire twice. The hook runs inside
    // read, while the mixer is rendering, so the sink methods it calls must be usable at that
    // moment without deadlock.
    if (hook_ && read_ >= trigger_) std::exchange(hook_, nullptr)();
    return n;
  }

 private:
  BufferSource inner_;
  std::size_t trigger_;
  std::size_t read_ = 0;
  std::function<void()> hook_;
};

// Plays `first` frames of mono, then 0.1 s of stereo at half the rate. As decoders do, its format
// describes the samples of the last read, and no read spans the switch.
class SwitchingSource final : public SampleSource {
 public:
  explicit SwitchingSource(std::size_t first) : first_(first) {}
  std::uint16_t channels() const override { return stereo_ ? 2 : 1; }
  std::uint32_t sample_rate() const override { return stereo_ ? 24000 : 48000; }
  std::size_t read(float* out, std::size_t max) override {
    std::size_t n = 0;
    if (pos_ < first_) {
      // Stops at the switch even if more was asked for: with 1000 mono samples and 900 read, a
      // request for 256 returns 100. Those samples still match the mono format reported after the
      // read.
      n = std::min(max, first_ - pos_);
      std::fill_n(out, n, 0.25f);
    } else {
      stereo_ = true;
      // pos_ counts samples, so the stereo part is 2 * 2400 samples, or 2400 frames at 24000 Hz.
      // Once they are used up the minimum is 0, which signals the end.
      n = std::min(max, first_ + 2 * 2400 - pos_);
      // The channel follows from the position since the switch, not from the index in this read,
      // so left stays 0.5 and right -0.5 even if a read ends between the two.
      for (std::size_t i = 0; i < n; ++i) out[i] = ((pos_ + i - first_) % 2 == 0) ? 0.5f : -0.5f;
    }
    pos_ += n;
    return n;
  }

 private:
  std::size_t first_;
  std::size_t pos_ = 0;
  bool stereo_ = false;
};

class MixerTest : public ::testing::Test {
 protected:
  MixerTest() : host_({spec()}) {
    auto opened = OutputMixer::open(host_, *host_.default_output_device());
    EXPECT_TRUE(opened.has_value());
    mixer_ = std::move(*opened);
  }
  // Static because the constructor calls it while initialising host_, before the fixture is
  // complete.
  static NullDeviceSpec spec() {
    NullDeviceSpec s;
    s.name = "Out";
    s.sample_rate = 48000;
    s.channels = 2;
    s.default_buffer_frames = 4096;  // large blocks: control changes must still land in 5 ms
    return s;
  }
  Sink sink() { return *mixer_->handle().create_sink(); }
  std::vector<float> pull(std::size_t frames) {
    host_.pull(0, frames);
    // Taking the capture also clears it, so index 0 of each result is the first frame of that
    // pull.
    return host_.take_captured(0);
  }

  // Declared before mixer_ so that it is destroyed after it: the mixer closes its stream on a host
  // that still exists.
  NullAudioHost host_;
  std::unique_ptr<OutputMixer> mixer_;
};

TEST_F(MixerTest, SumsSinksWithTheirVolumesAndSpreadsMono) {
  Sink a = sink();
  Sink b = sink();
  a.append(std::make_unique<BufferSource>(constant(1000, 0.5f), 1, 48000));
  b.append(std::make_unique<BufferSource>(std::vector<float>{0.1f, -0.1f, 0.1f, -0.1f}, 2, 48000));
  b.set_volume(2.0f);
  // Volumes set after the append still apply from the first sample, as nothing is read until the
  // pull. Sink a gives 0.5 * 0.5 = 0.25 on both channels, and b gives 0.1 * 2 = 0.2 on the left
  // and -0.2 on the right for two frames.
  a.set_volume(0.5f);
  const auto out = pull(4);
  ASSERT_EQ(out.size(), 8u);
  EXPECT_FLOAT_EQ(out[0], 0.25f + 0.2f);
  EXPECT_FLOAT_EQ(out[1], 0.25f - 0.2f);
  EXPECT_FLOAT_EQ(out[4], 0.25f);  // b has ended
  EXPECT_EQ(b.queued(), 0u);
  EXPECT_EQ(a.queued(), 1u);
}

TEST_F(MixerTest, QueuedSourcesPlayInTurnAndCountDown) {
  Sink s = sink();
  s.append(std::make_unique<BufferSource>(constant(100, 0.1f), 1, 48000));
  s.append(std::make_unique<BufferSource>(constant(100, 0.2f), 1, 48000, 7));
  // The count includes the source being played, not just those waiting behind it.
  EXPECT_EQ(s.queued(), 2u);
  auto out = pull(150);
  EXPECT_FLOAT_EQ(out[99 * 2], 0.1f);
  EXPECT_FLOAT_EQ(out[100 * 2], 0.2f);  // no gap between the two, despite 7-sample reads
  EXPECT_EQ(s.queued(), 1u);
  // The first pull used 50 samples of the second source, so 50 remain: frame 49 is the last with
  // sound and frame 50 is silent.
  out = pull(100);
  EXPECT_FLOAT_EQ(out[49 * 2], 0.2f);
  EXPECT_EQ(out[50 * 2], 0.0f);
  EXPECT_EQ(s.queued(), 0u);
}

TEST_F(MixerTest, PausedSinkPullsNothingAndResumesWhereItStopped) {
  Sink s = sink();
  auto source = std::make_unique<BufferSource>(constant(48000, 0.3f), 1, 48000);
  // The sink takes ownership, so this pointer is good only while the source is queued. Its 48000
  // samples are far more than the test plays.
  BufferSource* raw = source.get();
  s.append(std::move(source));
  pull(480);
  // Exactly as many samples are read as frames were pulled. A mixer reading ahead would fail here,
  // and would lose its place on a pause.
  EXPECT_EQ(raw->position(), 480u);
  s.pause();
  const auto silent = pull(4800);
  for (float v : silent) ASSERT_EQ(v, 0.0f);
  EXPECT_EQ(raw->position(), 480u);
  s.play();
  const auto resumed = pull(10);
  EXPECT_FLOAT_EQ(resumed[0], 0.3f);
  EXPECT_EQ(raw->position(), 490u);
}

TEST_F(MixerTest, ControlChangesLandWithinFiveMillisecondsInsideABlock) {
  // 5 ms at 48 kHz is 240 frames. Each change is made by the source itself after 1000 samples,
  // in the middle of one 4096-frame device block.
  struct Case {
    const char* what;
    std::function<void(Sink&)> change;
    float after;
  };
  const Case cases[] = {
      {"volume", [](Sink& s) { s.set_volume(0.25f); }, 0.25f},
      {"pause", [](Sink& s) { s.pause(); }, 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new sink for each case; the previous one is dropped at the end of its iteration, so its
    // source adds nothing to the next case.
    Sink s = sink();
    s.append(std::make_unique<HookSource>(constant(48000, 1.0f), 1000, [&] { c.change(s); }));
    const auto out = pull(4096);
    std::size_t first_changed = 0;
    while (first_changed < 4096 && out[first_changed * 2] == 1.0f) ++first_changed;
    // The change cannot show earlier, because the hook runs only after 1000 samples have been
    // read. Samples already read may still play unchanged, up to the 240 allowed below.
    EXPECT_GE(first_changed, 1000u);
    EXPECT_LE(first_changed, 1000u + 240u);
    // From the first changed frame to the end of the block the new level must hold, so a gradual
    // fade would fail as well.
    for (std::size_t f = first_changed; f < 4096; ++f) ASSERT_FLOAT_EQ(out[f * 2], c.after);
  }
}

TEST_F(MixerTest, StopAndDropSilenceAtOnceAndClosedOutputRefusesSinks) {
  Sink stopped = sink();
  stopped.append(std::make_unique<BufferSource>(constant(48000, 0.5f), 1, 48000));
  auto dropped = std::make_unique<Sink>(sink());
  dropped->append(std::make_unique<BufferSource>(constant(48000, 0.5f), 1, 48000));
  pull(100);
  stopped.stop();
  dropped.reset();
  EXPECT_EQ(stopped.queued(), 0u);
  for (float v : pull(100)) ASSERT_EQ(v, 0.0f);
  stopped.append(std::make_unique<BufferSource>(constant(100, 0.5f), 1, 48000));
  EXPECT_EQ(stopped.queued(), 0u);  // a stopped sink stays silent

  Sink survivor = sink();
  // Taken before the mixer is destroyed, to show that a handle does not keep the output open and
  // can still be asked afterwards.
  const MixerHandle handle = mixer_->handle();
  mixer_.reset();
  EXPECT_EQ(host_.open_stream_count(0), 0u);
  EXPECT_FALSE(handle.alive());
  auto refused = handle.create_sink();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(display(refused.error()), "NoDevice");
  survivor.set_volume(0.3f);  // a sink outliving its output is harmless
  survivor.stop();
}

TEST_F(MixerTest, ConvertsRateKeepingPitchAndLength) {
  Sink s = sink();
  s.append(std::make_unique<BufferSource>(sine(12000, 1000.0, 24000), 1, 24000));
  // The source becomes 24000 frames at 48 kHz; the other 2000 leave room for the resampler's tail.
  const auto out = pull(26000);
  EXPECT_EQ(s.queued(), 0u);
  // 0.5 s of audio at 48 kHz; the resampler's tail is drained, not cut.
  std::size_t last = 0;
  for (std::size_t f = 0; f < 26000; ++f) {
    if (std::fabs(out[f * 2]) > 1e-3f) last = f;
  }
  EXPECT_NEAR(static_cast<double>(last), 24000.0, 100.0);
  // Frequency: zero crossings of the steady part, 2 per cycle of 1 kHz.
  int crossings = 0;
  // Covers 14400 frames well away from both ends, where the resampler starts and runs out: 300
  // cycles, so 600 crossings.
  for (std::size_t f = 4801; f < 19200; ++f) {
    if ((out[(f - 1) * 2] < 0) != (out[f * 2] < 0)) ++crossings;
  }
  EXPECT_NEAR(crossings, 2 * 300, 2);  // 0.3 s
  double sum = 0;
  for (std::size_t f = 4800; f < 19200; ++f) sum += out[f * 2] * out[f * 2];
  EXPECT_NEAR(std::sqrt(sum / 14400), 0.5 / std::sqrt(2.0), 0.01);
}

TEST_F(MixerTest, FollowsAFormatChangeInTheMiddleOfASource) {
  Sink s = sink();
  s.append(std::make_unique<SwitchingSource>(1000));
  // The 1000 mono frames are followed by 2400 stereo frames that double to 4800 at the device
  // rate, so sound ends near frame 5800. Frame 3000 lies in the stereo part and frame 6999 past
  // the end.
  const auto out = pull(7000);
  EXPECT_FLOAT_EQ(out[500 * 2], 0.25f);
  EXPECT_FLOAT_EQ(out[500 * 2 + 1], 0.25f);
  // After the switch: stereo at 24 kHz, upsampled, channels kept apart.
  EXPECT_NEAR(out[3000 * 2], 0.5f, 0.02f);
  EXPECT_NEAR(out[3000 * 2 + 1], -0.5f, 0.02f);
  EXPECT_EQ(s.queued(), 0u);
  EXPECT_EQ(out[6999 * 2], 0.0f);
}

TEST(ChannelMap, Table) {
  struct Case {
    std::vector<float> in;
    std::uint16_t out_channels;
    std::vector<float> expected;
  };
  // Mono is copied to each output, stereo to mono is averaged ((0.2 + 0.6) / 2 = 0.4), extra
  // outputs repeat the inputs in turn, and surplus inputs are dropped, not mixed in.
  const Case cases[] = {
      {{0.5f}, 2, {0.5f, 0.5f}},
      {{0.2f, 0.6f}, 1, {0.4f}},
      {{0.2f, 0.6f}, 2, {0.2f, 0.6f}},
      {{0.1f, 0.2f}, 4, {0.1f, 0.2f, 0.1f, 0.2f}},
      {{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}, 2, {0.1f, 0.2f}},
  };
  for (const auto& c : cases) {
    // Filled with -1, which no row expects, so an output channel left unwritten is noticed.
    std::vector<float> out(c.out_channels, -1.0f);
    map_channels(c.in.data(), static_cast<std::uint16_t>(c.in.size()), out.data(), c.out_channels);
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_FLOAT_EQ(out[i], c.expected[i]);
  }
}

}  // namespace
}  // namespace orv::playback::output
