/*
 * Exercises device listing and lookup, stream opening, rendering and failure handling on audio
 * hosts, mostly against a null host whose devices and faults are set up through specs. Under
 * manual clocking a test opens a stream, plays it, calls pull to run the render callback on the
 * spot, and compares the captured samples exactly. Under the real-time clock another thread runs
 * the callbacks, so those tests share atomics with it and wait with a deadline. The last two tests
 * create hosts through the factory functions, which depend on environment variables set
 * beforehand.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "playback/output/audio_host.hpp"
#include "playback/output/buffer_source.hpp"
#include "playback/output/mixer.hpp"
#include "playback/output/null_host.hpp"
#include "playback/output/portaudio_host.hpp"
#include "support/wait.hpp"

namespace orv::playback::output {
namespace {

// Fields other than name and rate keep their defaults, and tests rely on these: two channels are
// accepted, three are refused, and a 256-frame buffer is in range.
NullDeviceSpec named(std::string name, std::uint32_t rate = 48000) {
  NullDeviceSpec spec;
  spec.name = std::move(name);
  spec.sample_rate = rate;
  return spec;
}

// Writes a running frame counter into every channel, so captures show what was rendered when.
RenderCallback counter(std::atomic<std::size_t>& frames_rendered, float scale = 1.0f) {
  // The lambda keeps a reference to the counter, so the atomic has to outlive the stream. Tests
  // declare it before the stream, which is then destroyed first.
  return [&frames_rendered, scale](const RenderBuffer& b) {
    for (std::size_t f = 0; f < b.frames; ++f) {
      // The value is the frame's index since the stream began, not since the block began: with 256
      // frames already rendered, frame 3 of the next block holds 259 times the scale.
      const float v = static_cast<float>(frames_rendered + f) * scale;
      for (std::uint16_t c = 0; c < b.channels; ++c) b.data[f * b.channels + c] = v;
    }
    // Advances once per block by frames, not samples, so the total does not depend on the channel
    // count. It moves after the loop because the loop uses it as the block's base.
    frames_rendered += b.frames;
  };
}

TEST(HostErrorDisplay, FixedTexts) {
  // Only the backend error carries a message of its own, which is appended to a fixed prefix. The
  // other kinds are built with an empty message, so their whole text has to come from the kind.
  const std::pair<HostError, std::string> cases[] = {
      {{HostErrorKind::DeviceNotAvailable, {}},
       "The requested device is no longer available. For example, it has been unplugged."},
      {{HostErrorKind::StreamTypeNotSupported, {}},
       "The requested stream type is not supported by the device."},
      {{HostErrorKind::StreamConfigNotSupported, {}},
       "The requested stream configuration is not supported by the device."},
      {{HostErrorKind::InvalidArgument, {}},
       "The requested device does not support this capability (invalid argument)"},
      {{HostErrorKind::StreamIdOverflow, {}}, "Adding a new stream ID would cause an overflow"},
      {{HostErrorKind::DeviceGoneOnPlay, {}},
       "the device associated with the stream is no longer available"},
      {{HostErrorKind::NoDevice, {}}, "NoDevice"},
      {HostError::backend("ALSA lib broke"),
       "A backend-specific error has occurred: ALSA lib broke"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(display(error), text);
}

TEST(DeviceNames, DefaultFirstAndOnceOthersInOrder) {
  // Device 1 is the default. Its name moves to the front and is dropped wherever else it occurs,
  // so both Speakers entries collapse into one, while the repeated HDMI stays twice. The spec
  // without a name gives no entry.
  NullAudioHost host({named("Headphones"), named("Speakers"), named("HDMI"), named("Speakers"),
                      NullDeviceSpec{}, named("HDMI")},
                     1);
  EXPECT_EQ(output_device_names(host),
            (std::vector<std::string>{"Speakers", "Headphones", "HDMI", "HDMI"}));

  // With no default there is nothing to move or drop, so both Speakers entries come back in device
  // order.
  host.set_default_device(std::nullopt);
  EXPECT_EQ(output_device_names(host),
            (std::vector<std::string>{"Headphones", "Speakers", "HDMI", "Speakers", "HDMI"}));

  // A failed enumeration still shows the default device.
  host.set_default_device(2);
  // Index 2 is HDMI. The default is looked up apart from the enumeration, so it can still be
  // listed when the enumeration fails.
  host.set_enumeration_error(HostError::backend("gone"));
  EXPECT_EQ(output_device_names(host), (std::vector<std::string>{"HDMI"}));
}

TEST(DeviceNames, FindIsExactAndTakesTheFirst) {
  // The position in this list is the number passed to device_id. The exact name occurs at 1 and 3,
  // and the lower-case one at 2, so the ids below show which entry was picked.
  NullAudioHost host(
      {NullDeviceSpec{}, named("USB Audio"), named("usb audio"), named("USB Audio")});
  auto found = find_output_device(host, "USB Audio");
  ASSERT_TRUE(found.has_value());
  // The result has two layers: the outer one says whether the devices could be enumerated, the
  // inner one whether a name matched. Callers have to check both before dereferencing.
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->id, NullAudioHost::device_id(1));

  auto lower = find_output_device(host, "usb audio");
  ASSERT_TRUE(lower && lower->has_value());
  EXPECT_EQ((*lower)->id, NullAudioHost::device_id(2));

  // An unknown name is not an error: the outer layer holds a value and the inner one is empty.
  auto missing = find_output_device(host, "USB AUDIO");
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());

  // The same name that was found above now gives the host's own error, so a failed enumeration
  // cannot be mistaken for a missing device.
  host.set_enumeration_error(HostError::backend("no bus"));
  auto failed = find_output_device(host, "USB Audio");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(display(failed.error()), "A backend-specific error has occurred: no bus");
}

TEST(NullHost, OpenChecksTheConfigurationAndInjectedFailures) {
  NullDeviceSpec refusing = named("Refuser");
  // The two injected faults act at different steps: open_error makes opening a stream fail, while
  // config_error makes the query for the default configuration fail.
  refusing.open_error = HostError{HostErrorKind::StreamConfigNotSupported, {}};
  NullDeviceSpec no_config = named("NoConfig");
  no_config.config_error = HostError::backend("config unreadable");
  NullAudioHost host({named("Main", 44100), refusing, no_config});
  auto devices = host.output_devices();
  ASSERT_TRUE(devices.has_value());
  ASSERT_EQ(devices->size(), 3u);

  auto config = host.default_output_config((*devices)[0]);
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->sample_rate, 44100u);
  EXPECT_EQ(config->channels, 2);
  ASSERT_TRUE(config->buffer_range.has_value());
  EXPECT_FALSE(config->buffer_range->contains(8193));

  auto failed_config = host.default_output_config((*devices)[2]);
  ASSERT_FALSE(failed_config.has_value());
  EXPECT_EQ(failed_config.error(), HostError::backend("config unreadable"));

  std::atomic<std::size_t> n{0};
  // Each row departs from the accepted setup of two channels at 44100 Hz in one field, so a
  // refusal can be traced to that field. Zero channels is an invalid argument, whereas three
  // channels is merely unsupported.
  const std::pair<StreamConfig, HostErrorKind> refused[] = {
      {{2, 48000, std::nullopt}, HostErrorKind::StreamConfigNotSupported},  // wrong rate
      {{3, 44100, std::nullopt}, HostErrorKind::StreamConfigNotSupported},  // too many channels
      {{2, 44100, 9000}, HostErrorKind::StreamConfigNotSupported},          // outside the range
      {{0, 44100, std::nullopt}, HostErrorKind::InvalidArgument},
  };
  for (const auto& [cfg, kind] : refused) {
    auto stream = host.open_output_stream((*devices)[0], cfg, counter(n), {});
    ASSERT_FALSE(stream.has_value());
    EXPECT_EQ(stream.error().kind, kind);
  }
  // These settings suit the device's 48000 Hz rate, so the refusal comes from the injected error
  // and not from the configuration check.
  auto injected = host.open_output_stream((*devices)[1], {2, 48000, std::nullopt}, counter(n), {});
  ASSERT_FALSE(injected.has_value());
  EXPECT_EQ(injected.error().kind, HostErrorKind::StreamConfigNotSupported);

  // The id belongs to no device of this host. Opening reports it as unavailable, the same kind
  // that an unplugged device gives.
  auto stale = host.open_output_stream(DeviceInfo{"null:9", "Ghost"}, {2, 48000, std::nullopt},
                                       counter(n), {});
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error().kind, HostErrorKind::DeviceNotAvailable);
}

TEST(NullHost, PullRendersPlayingStreamsInTheirBlocksAndCaptures) {
  NullAudioHost host({named("Out")});
  const DeviceInfo device = *host.default_output_device();
  std::atomic<std::size_t> a{0};
  std::atomic<std::size_t> b{0};
  std::vector<std::size_t> block_sizes;
  // The outer lambda records each block size and then hands the buffer to the counter, so one
  // stream shows both how the pull was split and what was rendered.
  auto first = host.open_output_stream(device, {2, 48000, 256},
                                       [&](const RenderBuffer& buffer) {
                                         block_sizes.push_back(buffer.frames);
                                         counter(a)(buffer);
                                       },
                                       {});
  ASSERT_TRUE(first.has_value());
  auto second = host.open_output_stream(device, {1, 48000, std::nullopt}, counter(b, 1000.0f), {});
  ASSERT_TRUE(second.has_value());
  // The configuration reported is that of the stream opened last, here the mono one.
  EXPECT_EQ(host.last_stream_config(0), (StreamConfig{1, 48000, std::nullopt}));

  // Opened streams are paused: nothing renders, silence is captured.
  host.pull(0, 10);
  EXPECT_EQ(a, 0u);
  ASSERT_TRUE((*first)->play().has_value());
  ASSERT_TRUE((*second)->play().has_value());
  EXPECT_EQ(host.playing_stream_count(0), 2u);
  host.pull(0, 600);
  // A pull is cut into blocks of the requested 256 frames with the remainder last: 600 = 256 + 256
  // + 88.
  EXPECT_EQ(block_sizes, (std::vector<std::size_t>{256, 256, 88}));

  const auto capture = host.take_captured(0);
  // The capture has the device's two channels, whatever the streams use, and includes the 10
  // paused frames: 610 frames make 1220 samples.
  ASSERT_EQ(capture.size(), (10 + 600) * 2u);
  EXPECT_EQ(capture[0], 0.0f);
  // Frame 10 + k: stream one gives k on both channels, the mono stream adds 1000 k on the left.
  EXPECT_EQ(capture[(10 + 5) * 2], 5.0f + 5000.0f);
  // The right channel holds only the first stream's 5, because the host does not spread a mono
  // stream over both channels.
  EXPECT_EQ(capture[(10 + 5) * 2 + 1], 5.0f);
  EXPECT_EQ(capture[(10 + 599) * 2 + 1], 599.0f);

  ASSERT_TRUE((*second)->pause().has_value());
  second->reset();
  host.pull(0, 4);
  EXPECT_EQ(host.open_stream_count(0), 1u);
  EXPECT_EQ(b, 600u);  // paused, then dropped: never called again
  // Taking the capture emptied it, so index 2 is the left sample of the second new frame. The
  // first stream had rendered 600 frames, hence 601, with nothing added by the dropped stream.
  EXPECT_EQ(host.captured(0)[2], 601.0f);
}

// A callback that throws after writing part of its block: the block plays as silence, every
// such block is counted on its stream, and only the first is written to stderr.
TEST(NullHost, ThrowingRendersPlaySilenceAndAreCountedWithOneLine) {
  NullAudioHost host({named("Out")});
  const DeviceInfo device = *host.default_output_device();
  // Captured by reference, so the same stream can be switched from failing to working without
  // being reopened.
  bool throwing = true;
  auto stream = host.open_output_stream(device, {2, 48000, 100},
                                        [&](const RenderBuffer& b) {
                                          // The block is filled before the throw, so zeros in the
                                          // capture prove that the host discards what the callback
                                          // had written.
                                          std::fill_n(b.data, b.samples(), 0.5f);
                                          if (throwing) throw std::runtime_error("decoder gone");
                                        },
                                        {});
  ASSERT_TRUE(stream.has_value());
  ASSERT_TRUE((*stream)->play().has_value());

  ::testing::internal::CaptureStderr();
  host.pull(0, 300);
  const std::string log = ::testing::internal::GetCapturedStderr();
  // 300 frames in blocks of 100 give three callbacks and three throws, and 600 silent samples on
  // two channels.
  EXPECT_EQ((*stream)->silenced_blocks(), 3u);
  EXPECT_EQ(host.take_captured(0), std::vector<float>(600, 0.0f));
  EXPECT_EQ(log,
            "audio: a render callback failed (decoder gone); the block plays as silence, and "
            "later failures of the stream are only counted\n");

  throwing = false;
  host.pull(0, 100);
  EXPECT_EQ(host.take_captured(0), std::vector<float>(200, 0.5f));
  // Failures the test asks for behave the same, and are counted on from where the stream stands.
  host.fail_renders(0, 2);
  ::testing::internal::CaptureStderr();
  // Of the three blocks two are made to fail, which brings the count from 3 to 5. Nothing is
  // logged, because this stream has already written its one line.
  host.pull(0, 300);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ((*stream)->silenced_blocks(), 5u);
  const auto capture = host.take_captured(0);
  // Frame 199 is the last of the second failed block, and frame 200 the first that the callback
  // filled again.
  EXPECT_EQ(capture[2 * 199 + 1], 0.0f);
  EXPECT_EQ(capture[2 * 200], 0.5f);
}

TEST(NullHost, UnplugReportsToStreamsAndRefusesReopening) {
  NullDeviceSpec bad_play = named("Flaky");
  // This device can be opened and fails only when played, so the error has to come back from play
  // and not from open.
  bad_play.play_error = HostError{HostErrorKind::DeviceGoneOnPlay, {}};
  NullAudioHost host({named("Out"), bad_play});
  const auto devices = *host.output_devices();
  std::atomic<std::size_t> n{0};
  std::vector<HostError> errors;
  auto stream = host.open_output_stream(devices[0], {2, 48000, std::nullopt}, counter(n),
                                        [&](const HostError& e) { errors.push_back(e); });
  ASSERT_TRUE(stream.has_value());
  ASSERT_TRUE((*stream)->play().has_value());

  auto flaky = host.open_output_stream(devices[1], {2, 48000, std::nullopt}, counter(n), {});
  ASSERT_TRUE(flaky.has_value());
  auto played = (*flaky)->play();
  ASSERT_FALSE(played.has_value());
  EXPECT_EQ(display(played.error()),
            "the device associated with the stream is no longer available");

  // The error callback has run by the time unplug returns, so the vector can be checked without
  // waiting. It gets a single report, with the kind DeviceNotAvailable.
  host.unplug(0);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].kind, HostErrorKind::DeviceNotAvailable);
  host.pull(0, 100);
  // The stream was playing when its device went, yet the pull no longer calls it.
  EXPECT_EQ(n, 0u);
  // The unplugged device was the default. The remaining device does not take its place, though it
  // is still enumerated.
  EXPECT_FALSE(host.default_output_device().has_value());
  EXPECT_EQ(host.output_devices()->size(), 1u);
  auto again = host.open_output_stream(devices[0], {2, 48000, std::nullopt}, counter(n), {});
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind, HostErrorKind::DeviceNotAvailable);

  // The DeviceInfo obtained before the unplugging is valid again afterwards, so a device keeps its
  // id across a replug.
  host.replug(0);
  EXPECT_TRUE(host.open_output_stream(devices[0], {2, 48000, std::nullopt}, counter(n), {}));
}

TEST(NullHost, ThrowingCallbackPlaysSilence) {
  NullAudioHost host({named("Out")});
  auto stream = host.open_output_stream(*host.default_output_device(), {2, 48000, 64},
                                        [](const RenderBuffer& b) {
                                          // Only one of the block's 128 samples is written before
                                          // the throw. It must not be heard, and the exception
                                          // must not escape from pull.
                                          b.data[0] = 1.0f;
                                          throw std::runtime_error("render failed");
                                        },
                                        {});
  ASSERT_TRUE(stream && (*stream)->play());
  host.pull(0, 64);
  for (float v : host.captured(0)) ASSERT_EQ(v, 0.0f);
}

TEST(NullHost, RealTimeClockDrivesPlayingStreams) {
  NullAudioHost host({named("Live", 8000)}, 0, NullAudioHost::Clocking::RealTime);
  // Atomic because the clock thread adds to it while the test thread polls it.
  std::atomic<std::size_t> n{0};
  auto stream =
      host.open_output_stream(*host.default_output_device(), {2, 8000, 80}, counter(n), {});
  // The open result is tested first, since play can only be reached through a stream that exists.
  ASSERT_TRUE(stream && (*stream)->play());
  // Liveness only: the clock thread renders without anyone pulling.
  orv::testing::wait_until([&] { return n >= 800; }, std::chrono::seconds(5));
  EXPECT_GE(n, 800u);
  // Under the real-time clock the rendered samples are not kept, so there is no capture to
  // compare.
  EXPECT_TRUE(host.captured(0).empty());
}

// A sound card calls back with whole buffers of the size the stream asked for; so does the clock,
// however its wake-ups fall against the block (256 frames at 48 kHz is 5.33 ms).
TEST(NullHost, RealTimeClockCallsWithWholeBuffers) {
  NullAudioHost host({named("Live", 48000)}, 0, NullAudioHost::Clocking::RealTime);
  std::atomic<std::size_t> calls{0};
  std::atomic<std::size_t> other_sizes{0};
  auto stream = host.open_output_stream(*host.default_output_device(), {2, 48000, 256},
                                        [&](const RenderBuffer& b) {
                                          // The size is recorded before the call is counted, so
                                          // once 60 calls are seen, a wrong size in any of them
                                          // has been noted too.
                                          if (b.frames != 256) ++other_sizes;
                                          ++calls;
                                        },
                                        {});
  ASSERT_TRUE(stream && (*stream)->play());
  orv::testing::wait_until([&] { return calls >= 60; }, std::chrono::seconds(10));
  ASSERT_TRUE((*stream)->pause());
  EXPECT_GE(calls, 60u);
  EXPECT_EQ(other_sizes, 0u);
}

TEST(SystemHost, NullBackendOffersOneRealTimeDefaultDevice) {
  const char* before = std::getenv("ORV_AUDIO_BACKEND");
  // Copied into a string because the pointer from getenv may become invalid once setenv changes
  // the variable.
  const std::string saved = before ? before : "";
  ::setenv("ORV_AUDIO_BACKEND", "null", 1);
  auto host = make_system_audio_host();
  // Restored before the first assertion, since a failing ASSERT returns from the test at once and
  // would leave the variable changed for later tests. A variable that was not set is removed, not
  // set to an empty text.
  if (before) {
    ::setenv("ORV_AUDIO_BACKEND", saved.c_str(), 1);
  } else {
    ::unsetenv("ORV_AUDIO_BACKEND");
  }
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(host->host_name(), "Null");
  EXPECT_EQ(output_device_names(*host), std::vector<std::string>{std::string(kNullDeviceName)});
  const auto device = host->default_output_device();
  ASSERT_TRUE(device.has_value());
  std::atomic<std::size_t> n{0};
  auto stream = host->open_output_stream(*device, {2, 48000, 240}, counter(n), {});
  ASSERT_TRUE(stream && (*stream)->play());
  orv::testing::wait_until([&] { return n > 0; }, std::chrono::seconds(5));
  EXPECT_GT(n, 0u);
}

// The real backend, on an ALSA "null" PCM declared in a private configuration: it takes samples
// as fast as they come, so a second of audio plays out in moments.
TEST(PortAudioHost, PlaysThroughAnAlsaNullDevice) {
  // The process id keeps test processes running at the same time from sharing, and deleting, each
  // other's directory.
  const auto dir =
      std::filesystem::temp_directory_path() / ("orv-alsa-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    // The inner scope closes the stream, so the file is completely written before ALSA is pointed
    // at it.
    std::ofstream conf(dir / "asound.conf");
    // The first line includes the system's configuration, so the usual definitions stay available
    // next to the added PCM.
    conf << "</usr/share/alsa/alsa.conf>\npcm.orvnull {\n  type null\n}\n";
  }
  ::setenv("ALSA_CONFIG_PATH", (dir / "asound.conf").c_str(), 1);
  // ALSA reads its configuration again when a device is opened, so it stays until the end.
  struct Cleanup {
    std::filesystem::path dir;
    // Runs on every way out, including the skips and failed assertions below. Being declared
    // before the host, it is destroyed after it, so the configuration outlasts the host's use of
    // it.
    ~Cleanup() { std::filesystem::remove_all(dir); }
  } cleanup{dir};
  auto host = make_portaudio_host();
  if (!host) GTEST_SKIP() << "PortAudio does not initialise here";
  auto found = find_output_device(*host, "orvnull");
  // A machine whose audio setup does not offer the device skips the test instead of failing it.
  if (!found || !found->has_value()) GTEST_SKIP() << "no ALSA null device through PortAudio";
  const DeviceInfo device = **found;

  auto config = host->default_output_config(device);
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->channels, 2);
  EXPECT_GT(config->sample_rate, 0u);
  auto stale = host->open_output_stream(DeviceInfo{"99999", "gone"}, {2, 48000, std::nullopt},
                                        [](const RenderBuffer&) {}, {});
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error().kind, HostErrorKind::DeviceNotAvailable);

  auto mixer = OutputMixer::open(*host, device);
  ASSERT_TRUE(mixer.has_value()) << display(mixer.error());
  auto sink = (*mixer)->handle().create_sink();
  ASSERT_TRUE(sink.has_value());
  // 48000 mono samples at 48000 Hz are the second of audio. The queue drops to zero once the
  // source has been played to its end.
  sink->append(std::make_unique<BufferSource>(std::vector<float>(48000, 0.1f), 1, 48000));
  orv::testing::wait_until([&] { return sink->queued() == 0; }, std::chrono::seconds(20));
  EXPECT_EQ(sink->queued(), 0u);
  EXPECT_FALSE((*mixer)->failed());
}

}  // namespace
}  // namespace orv::playback::output
