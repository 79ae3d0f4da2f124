/*
 * Runs the DJ engine against simulated sound devices and checks how it starts, takes commands, and
 * shuts down. A test lists the devices, starts the engine on that host and pushes commands, which
 * wait in a ring until the test pulls frames from the main device. Pulling stands in for the audio
 * callback, so a test decides when queued work takes effect. Results come back through the
 * snapshot, through audio captured per device, and through a release ring for objects the engine
 * has let go. The device numbers passed to the host are positions in the list it was built from.
 */
#include "dj/engine/engine.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "dj_test_audio.hpp"
#include "playback/output/null_host.hpp"

namespace orv::dj {
namespace {

namespace out = playback::output;
using testing::make_info;
using testing::make_track;
using testing::stereo_sine;

out::NullDeviceSpec device(std::string name, std::uint32_t rate = 48000) {
  out::NullDeviceSpec d;
  d.name = std::move(name);
  d.sample_rate = rate;
  return d;
}

// The default is a position in the device list, so the first device is the system default unless a
// test says otherwise; nullopt models a machine that has no default device.
std::shared_ptr<out::NullAudioHost> host_with(std::vector<out::NullDeviceSpec> devices,
                                              std::optional<std::size_t> default_device = 0) {
  return std::make_shared<out::NullAudioHost>(std::move(devices), default_device);
}

// Leaving the output empty asks for the system default device, while leaving the cue empty asks
// for no cue output.
EngineConfig config(std::optional<std::string> output, std::optional<std::string> cue = {}) {
  EngineConfig c;
  c.output_device = std::move(output);
  c.cue_device = std::move(cue);
  return c;
}

// Folds success and failure into one string to compare. The engine is a local here, so it is gone
// before the caller tries the next start on the same host.
std::string start_error(std::shared_ptr<out::NullAudioHost> host, EngineConfig config) {
  auto engine = start_dj_engine(std::move(host), std::move(config));
  return engine ? std::string("started") : display(engine.error());
}

TEST(EngineStart, MainDeviceResolution) {
  // With no device name configured, the error says "system default" in place of a name.
  EXPECT_EQ(start_error(host_with({}, std::nullopt), {}),
            "output device not found: system default");
  auto host = host_with({device("Speakers")});
  // Device names are matched with their case, so "speakers" does not find "Speakers".
  EXPECT_EQ(start_error(host, config("speakers")), "output device not found: speakers");
  EXPECT_EQ(start_error(host, config("Speakers")), "started");
  // The same name started a moment ago, so this failure comes from listing the devices. It is
  // reported as a stream build failure and keeps the backend's message, not as a missing device.
  host->set_enumeration_error(out::HostError::backend("no ALSA"));
  EXPECT_EQ(start_error(host, config("Speakers")),
            "failed to build output stream: A backend-specific error has occurred: no ALSA");
}

TEST(EngineStart, StreamFailuresAreReportedAsStreamBuild) {
  auto mono = device("Mono");
  mono.channels = 1;
  auto host = host_with({mono, device("Phones")});
  EXPECT_EQ(start_error(host, config(std::nullopt, "Phones")),
            "failed to build output stream: The requested stream configuration is not supported "
            "by the device.");
  EXPECT_EQ(host->open_stream_count(1), 0u);  // the cue stream that already played is gone

  // This device fails at play, one step later than the mono device above, and the start must still
  // report it as a stream build failure.
  auto refuses_play = device("Speakers");
  refuses_play.play_error = out::HostError{out::HostErrorKind::DeviceGoneOnPlay, {}};
  auto host2 = host_with({refuses_play});
  EXPECT_EQ(start_error(host2, {}),
            "failed to build output stream: the device associated with the stream is no longer "
            "available");
}

// A sound layer that throws where it should have answered an error.
class ThrowingAudioHost final : public out::AudioHost {
 public:
  std::string_view host_name() const override { return "throwing"; }
  // Every device query and the open call throw, so the start fails whichever of them it makes
  // first.
  std::expected<std::vector<out::DeviceInfo>, out::HostError> output_devices() override {
    throw std::runtime_error("driver crashed");
  }
  std::optional<out::DeviceInfo> default_output_device() override {
    throw std::runtime_error("driver crashed");
  }
  std::expected<out::DeviceConfig, out::HostError> default_output_config(
      const out::DeviceInfo&) override {
    throw std::runtime_error("driver crashed");
  }
  std::expected<std::unique_ptr<out::OutputStream>, out::HostError> open_output_stream(
      const out::DeviceInfo&, const out::StreamConfig&, out::RenderCallback,
      out::StreamErrorCallback) override {
    throw std::runtime_error("driver crashed");
  }
};

TEST(EngineStart, AThrowingSoundLayerIsLoggedAndRefusesTheStart) {
  ::testing::internal::CaptureStderr();
  // The exception must not reach the caller. Its text goes to stderr, while the returned error
  // only says that the host thread ended before it was ready.
  auto engine = start_dj_engine(std::make_shared<ThrowingAudioHost>(), {});
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(engine);
  EXPECT_EQ(display(engine.error()),
            "failed to build output stream: dj-audio-host thread exited before reporting "
            "readiness");
  EXPECT_EQ(err, "dj: audio host thread failed: driver crashed\n");
}

// The engine asks for 256 frames. Speakers accepts 512 to 4096, so its stream is opened without a
// fixed size; Phones has no such limit set here and gets the 256.
TEST(EngineStart, AskedBufferIsUsedOnlyWhenTheDeviceAllowsIt) {
  auto narrow = device("Speakers");
  narrow.buffer_range = out::BufferSizeRange{512, 4096};
  auto host = host_with({narrow, device("Phones")});
  auto engine = start_dj_engine(host, config(std::nullopt, "Phones"));
  ASSERT_TRUE(engine);
  EXPECT_EQ(host->last_stream_config(0)->buffer_frames, std::nullopt);
  EXPECT_EQ(host->last_stream_config(1)->buffer_frames, 256u);
  EXPECT_EQ(host->last_stream_config(0)->channels, 2);
  EXPECT_EQ((*engine)->sample_rate, 48000u);
}

// A missing cue device is not fatal as a missing main device is. The snapshot keeps the cue as
// configured but inactive, with the wanted name and the reason.
TEST(EngineStart, AMissingCueDeviceLeavesTheEngineRunningWithoutCue) {
  auto host = host_with({device("Speakers")});
  auto engine = start_dj_engine(host, config("Speakers", "Phones"));
  ASSERT_TRUE(engine);
  const auto s = engine_read_snapshot(**engine);
  EXPECT_TRUE(s.cue.configured);
  EXPECT_FALSE(s.cue.active);
  ASSERT_TRUE(s.cue.error);
  EXPECT_EQ(*s.cue.error, "output device not found: Phones");
  EXPECT_EQ(*s.cue.device_name, "Phones");
  EXPECT_EQ(*s.device_name, "Speakers");
}

TEST(EngineStart, CueDeviceAtAnotherRateGetsConvertedAudio) {
  auto host = host_with({device("Speakers"), device("Phones", 44100)});
  auto engine = start_dj_engine(host, config(std::nullopt, "Phones"));
  ASSERT_TRUE(engine);
  DjEngine& e = **engine;
  ASSERT_TRUE(engine_push_command(
      e, cmd::ToDeck{0, cmd::Load{make_track(stereo_sine(441, 0.5, 48000, 4.0), 48000), nullptr}}));
  ASSERT_TRUE(engine_push_command(e, cmd::ToDeck{0, cmd::Play{}}));
  ASSERT_TRUE(engine_push_command(e, cmd::SetCueEnabled{0, true}));
  host->pull(0, 4800);  // let the cue send glide up
  host->take_captured(1);
  // Each round pulls 25 ms from the main device (1200 / 48000) and slightly less from the cue
  // (1100 / 44100, where 1102.5 would be exact). The cue is therefore filled a little faster than
  // it is emptied and does not run dry.
  for (int i = 0; i < 40; ++i) {
    host->pull(0, 1200);
    host->pull(1, 1100);
  }
  const auto cue = host->take_captured(1);
  const auto s = engine_read_snapshot(e);
  EXPECT_TRUE(s.cue.active);
  EXPECT_EQ(s.cue.sample_rate, 44100u);
  EXPECT_FALSE(s.device_name);  // the default device plays
  // Only the second half is measured, which keeps the start of the capture out. Played without
  // rate conversion, the tone would come out at 441 * 44100 / 48000, about 405 Hz, far outside the
  // tolerance.
  const std::vector<float> tail(cue.begin() + cue.size() / 2, cue.end());
  EXPECT_NEAR(testing::tone_frequency(tail, 44100), 441.0, 1.0);  // same pitch after conversion

  host->unplug(1);  // the cue goes, the master goes on
  host->pull(0, 256);
  EXPECT_FALSE(engine_read_snapshot(e).cue.active);
  EXPECT_TRUE(engine_push_command(e, cmd::SetCrossfader{0.2f}));
}

TEST(EngineHandle, CommandsAfterTheMainDeviceIsLostAreRefused) {
  auto host = host_with({device("Speakers")});
  auto engine = start_dj_engine(host, {});
  ASSERT_TRUE(engine);
  // No frames are pulled after the unplug, so the refusal has to come from the loss itself and not
  // from a later callback. Aux audio is refused as well.
  host->unplug(0);
  auto r = engine_push_command(**engine, cmd::PauseAll{});
  ASSERT_FALSE(r);
  EXPECT_EQ(display(r.error()), "engine is not running");
  EXPECT_FALSE(engine_push_aux(**engine, std::vector<float>(8, 0.0f), 0));
}

TEST(EngineHandle, TheCommandRingHoldsTwoHundredFiftySixCommands) {
  auto host = host_with({device("Speakers")});
  auto engine = start_dj_engine(host, {});
  ASSERT_TRUE(engine);
  // Nothing is pulled during the loop, so the ring fills up. The gains rise from 0 to exactly 1.0
  // at i = 255, which makes the last accepted command recognisable.
  for (int i = 0; i < 256; ++i) {
    ASSERT_TRUE(engine_push_command(**engine, cmd::SetMasterGain{i / 255.0f})) << i;
  }
  auto full = engine_push_command(**engine, cmd::SetMasterGain{0.1f});
  ASSERT_FALSE(full);
  EXPECT_EQ(display(full.error()), "command ring full (engine overloaded or stalled)");
  host->pull(0, 256);
  // A gain of 1.0 shows that the pull worked through the ring to its last entry and that the
  // refused 0.1 left no trace. The next push then finds room again.
  EXPECT_EQ(engine_read_snapshot(**engine).master_gain, 1.0f);
  EXPECT_TRUE(engine_push_command(**engine, cmd::SetMasterGain{0.1f}));
}

// A relative seek of a deck playing through the key lock path goes to the engine primed: it lands
// a few callbacks later, with its start, which comes back through the release ring.
TEST(EngineHandle, ARelativeSeekOfAKeyLockedDeckIsPrimedByThePoster) {
  auto host = host_with({device("Speakers")});
  auto engine = start_dj_engine(host, {});
  ASSERT_TRUE(engine);
  DjEngine& e = **engine;
  auto t = make_track(testing::stereo_melody(48000, 6.0, 4), 48000);
  for (DeckCommand c : std::vector<DeckCommand>{cmd::Load{t, make_info("a")}, cmd::SetKeylock{true},
                                                cmd::SetRate{1.04f}, cmd::Play{}}) {
    ASSERT_TRUE(engine_push_command(e, cmd::ToDeck{0, std::move(c)}));
  }
  host->pull(0, 256 * 20);
  // Empties the release ring first, so that a start handed back by the earlier play is not counted
  // with the seek's.
  engine_drain_released(e);
  const double before = engine_read_snapshot(e).decks[0].position_secs;
  ASSERT_TRUE(engine_push_command(e, cmd::ToDeck{0, cmd::SeekBy{1.0}}));
  host->pull(0, 256 * 10);
  // The 2560 frames pulled at rate 1.04 add about 0.0555 s to the one-second jump. The deck ends
  // where an immediate seek would have put it, so the callbacks spent waiting cost no position.
  EXPECT_NEAR(engine_read_snapshot(e).decks[0].position_secs,
              before + 1.0 + 10 * 256 * 1.04 / 48000, 1e-6);
  std::size_t starts = 0;
  ReleasedRef ref;
  while (e.released.lock()->pop(ref)) starts += std::holds_alternative<PrimedStartRef>(ref) ? 1 : 0;
  EXPECT_EQ(starts, 1u);
}

// The play of a key-locked deck that stands still where its load put it goes to the engine primed:
// the deck starts on the host's stretcher, and its own comes back through the release ring
// instead of being primed in the first callback. A deck resumed from a pause plays on as it was.
TEST(EngineHandle, APlayFromStandstillOfAKeyLockedDeckIsPrimedByThePoster) {
  auto host = host_with({device("Speakers")});
  auto engine = start_dj_engine(host, {});
  ASSERT_TRUE(engine);
  DjEngine& e = **engine;
  // Counts the primed starts and drops whatever else is in the ring. Each call empties it, so the
  // next call counts only what was released since.
  auto starts_released = [&] {
    std::size_t starts = 0;
    ReleasedRef ref;
    while (e.released.lock()->pop(ref)) starts += std::holds_alternative<PrimedStartRef>(ref);
    return starts;
  };
  auto t = make_track(testing::stereo_melody(48000, 6.0, 4), 48000);
  for (DeckCommand c : std::vector<DeckCommand>{cmd::Load{t, make_info("a")}, cmd::SetKeylock{true},
                                                cmd::SetRate{1.06f}, cmd::Play{}}) {
    ASSERT_TRUE(engine_push_command(e, cmd::ToDeck{0, std::move(c)}));
  }
  // A single pull of 256 frames has to apply all four commands and already hand one start back.
  host->pull(0, 256);
  EXPECT_EQ(starts_released(), 1u);
  EXPECT_EQ(engine_read_snapshot(e).decks[0].state, DeckSnapshotState::Playing);

  ASSERT_TRUE(engine_push_command(e, cmd::ToDeck{0, cmd::Pause{}}));
  host->pull(0, 256 * 4);
  // The deck now stands where the pause left it, not where the load put it, so this play brings no
  // primed start and the count below stays at zero.
  ASSERT_TRUE(engine_push_command(e, cmd::ToDeck{0, cmd::Play{}}));
  host->pull(0, 256);
  EXPECT_EQ(starts_released(), 0u);
}

TEST(EngineHandle, AuxPushesWholeFramesThatFit) {
  auto host = host_with({device("Speakers")});
  auto engine = start_dj_engine(host, {});
  ASSERT_TRUE(engine);
  DjEngine& e = **engine;
  // The counts returned are stereo frames while the ring is measured in samples: 65530 samples are
  // 32765 frames and leave 6 of 65536 free. The next push offers five frames and only three fit.
  // The last push goes to the other aux input, which still has room although nothing has been
  // pulled.
  EXPECT_EQ(*engine_push_aux(e, std::vector<float>(65530, 0.0f), 1), 32765u);
  EXPECT_EQ(*engine_push_aux(e, std::vector<float>(10, 0.0f), 1), 3u);  // 6 free samples
  EXPECT_EQ(*engine_push_aux(e, std::vector<float>(7, 0.0f), 0), 3u);   // never the odd sample
}

TEST(EngineHandle, StopJoinsClosesStreamsAndFreesReleasedTracks) {
  auto host = host_with({device("Speakers"), device("Phones")});
  auto engine = start_dj_engine(host, config(std::nullopt, "Phones"));
  ASSERT_TRUE(engine);
  DjEngine& e = **engine;
  // A weak pointer watches the track without keeping it alive, and the test's own pointer is moved
  // into the command, so the track lives exactly as long as the engine holds it.
  std::weak_ptr<const DecodedTrack> watch;
  {
    auto t = make_track(stereo_sine(200, 0.5, 48000, 0.5), 48000);
    watch = t;
    ASSERT_TRUE(engine_push_command(e, cmd::ToDeck{1, cmd::Load{std::move(t), make_info("a")}}));
  }
  host->pull(0, 256);
  ASSERT_TRUE(engine_push_command(e, cmd::ToDeck{1, cmd::Unload{}}));
  host->pull(0, 256);
  EXPECT_FALSE(watch.expired());  // waiting in the release ring
  // Stopping has to empty the release ring too, because no further pull or drain follows that
  // could free the track. The handle stays usable afterwards: it reports that it is not running
  // and refuses commands.
  engine_stop(e);
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(e.running->load());
  EXPECT_EQ(host->open_stream_count(0), 0u);
  EXPECT_EQ(host->open_stream_count(1), 0u);
  EXPECT_FALSE(engine_push_command(e, cmd::PauseAll{}));
  engine_stop(e);  // again: nothing left to wait for
}

// The default is the second device in the list. It moves to the front, is not repeated at its old
// place, and the others keep the host's order.
TEST(EngineDevices, DefaultFirstAndOnlyOnce) {
  auto host = host_with({device("Headphones"), device("Speakers"), device("HDMI")}, 1);
  EXPECT_EQ(engine_output_devices(*host),
            (std::vector<std::string>{"Speakers", "Headphones", "HDMI"}));
}

}  // namespace
}  // namespace orv::dj
