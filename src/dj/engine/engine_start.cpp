// Opening the DJ engine's devices and keeping its streams alive on the engine thread.
#include <pthread.h>

#include <chrono>
#include <future>
#include <utility>

#include "core/log.hpp"
#include "dj/engine/cue_feed.hpp"
#include "dj/engine/engine.hpp"
#include "playback/output/audio_host.hpp"

namespace orv::dj {

namespace out = playback::output;

namespace {

// Used for the main stream when the configuration names no size, and for the cue stream in every
// case.
constexpr std::uint32_t kDefaultBufferFrames = 256;

// Separates two failures: a lookup that itself fails is reported as a stream error with the audio
// layer's text, while a lookup that works but finds nothing becomes DeviceNotFound with the name.
std::expected<out::DeviceInfo, EngineError> resolve_named(out::AudioHost& host,
                                                          const std::string& name) {
  auto found = out::find_output_device(host, name);
  if (!found) return std::unexpected(EngineError::stream_build(out::display(found.error())));
  auto& device = *found;
  if (!device) return std::unexpected(EngineError::device_not_found(name));
  return std::move(*device);
}

// Asks for a fixed size only if the device states a range that contains it. With a range of 512 to
// 4096, a wish for 256 gives nullopt, and the stream is opened without a requested size.
std::optional<std::uint32_t> buffer_for(const out::DeviceConfig& config, std::uint32_t frames) {
  if (config.buffer_range && config.buffer_range->contains(frames)) return frames;
  return std::nullopt;
}

// Opens the cue device's stream playing, or says why it cannot.
std::expected<std::unique_ptr<out::OutputStream>, EngineError> open_cue(out::AudioHost& host,
                                                                        const std::string& name,
                                                                        std::uint32_t engine_rate,
                                                                        CueOutput& cue) {
  auto device = resolve_named(host, name);
  if (!device) return std::unexpected(device.error());
  auto config = host.default_output_config(*device);
  if (!config) return std::unexpected(EngineError::stream_build(out::display(config.error())));

  out::StreamConfig sc;
  sc.channels = 2;
  // The cue device keeps its own default rate, which may differ from the engine's; the feed is
  // given both.
  sc.sample_rate = config->sample_rate;
  sc.buffer_frames = buffer_for(*config, kDefaultBufferFrames);

  auto [producer, consumer] = make_spsc_ring<float>(kCueRingSamples);
  // Shared by the stream's error callback, which clears it, and the CueOutput, through which the
  // engine's state can see that the device has failed.
  auto alive = std::make_shared<std::atomic<bool>>(true);
  auto feed =
      std::make_unique<CueFeed>(make_cue_feed(std::move(consumer), engine_rate, sc.sample_rate));
  // The callback owns the feed, and with it the ring's reading end, so both live as long as the
  // callback does.
  auto stream = host.open_output_stream(
      *device, sc,
      [feed = std::move(feed)](const out::RenderBuffer& b) {
        device_output_callback(*feed, b.data, b.samples());
      },
      [alive](const out::HostError&) { alive->store(false); });
  if (!stream) return std::unexpected(EngineError::stream_build(out::display(stream.error())));
  // On failure the local stream is destroyed on return, so no half-started cue device stays open.
  if (auto played = (*stream)->play(); !played) {
    return std::unexpected(EngineError::stream_build(out::display(played.error())));
  }
  // Filled in only once the stream plays; after an error the caller's CueOutput is as it was.
  cue.ring = std::move(producer);
  cue.device_name = std::make_shared<const std::string>(name);
  cue.alive = std::move(alive);
  cue.sample_rate = sc.sample_rate;
  return std::move(*stream);
}

// Linux allows 15 characters plus the terminator and refuses longer names, leaving the old one;
// "dj-audio-host" has 13.
void name_this_thread(const char* name) {
  pthread_setname_np(pthread_self(), name);
}

}  // namespace

// Builds the render state completely before the main stream's callback takes it over; after that
// move this function cannot touch it. A failure on the main device ends the start, a failure on
// the cue device is only recorded in the state. The main stream is returned without being started,
// which engine_thread_main does.
std::expected<std::pair<EngineStreams, EngineReady>, EngineError> start_engine(
    out::AudioHost& host, const EngineConfig& config, CommandConsumer commands,
    ReleaseProducer release, AtomicFlag running) {
  // 1. The main device.
  out::DeviceInfo device;
  if (!config.output_device) {
    auto d = host.default_output_device();
    // There is no name to report here, so a fixed text stands in for it.
    if (!d) return std::unexpected(EngineError::device_not_found("system default"));
    device = std::move(*d);
  } else {
    auto d = resolve_named(host, *config.output_device);
    if (!d) return std::unexpected(d.error());
    device = std::move(*d);
  }

  // 2. Its configuration: the engine runs at the device's default rate, never resampled.
  auto dc = host.default_output_config(device);
  if (!dc) return std::unexpected(EngineError::stream_build(out::display(dc.error())));
  out::StreamConfig sc;
  sc.channels = 2;
  sc.sample_rate = dc->sample_rate;
  sc.buffer_frames = buffer_for(*dc, config.buffer_frames.value_or(kDefaultBufferFrames));
  const std::uint32_t rate = sc.sample_rate;

  // 3. The callback's state.
  auto state = std::make_unique<EngineState>(rate, std::move(commands), std::move(release),
                                             config.keylock_engine);
  // Set only for a device chosen by name; with the system default it stays unset.
  if (config.output_device) {
    state->output_device_name = std::make_shared<const std::string>(*config.output_device);
  }

  // 4-6. The cue device; any failure leaves the engine without a cue output.
  EngineStreams streams;
  if (config.cue_device) {
    CueOutput cue;
    auto cue_stream = open_cue(host, *config.cue_device, rate, cue);
    if (cue_stream) {
      // The cue ring's writing end goes into the state here, so the main callback can feed the cue
      // stream that is already playing.
      attach_cue_output(*state, std::move(cue));
      streams.cue = std::move(*cue_stream);
    } else {
      // Keeps the wanted device and the reason it failed, so the snapshot built below can tell a
      // broken cue output from one that was not asked for.
      state->cue_configured = true;
      state->cue_error = std::make_shared<const std::string>(display(cue_stream.error()));
      state->cue_device_name = std::make_shared<const std::string>(*config.cue_device);
    }
  }

  // 7. Interface audio for both buses.
  auto [aux_main_producer, aux_main_consumer] = make_spsc_ring<float>(kAuxRingSamples);
  auto [aux_cue_producer, aux_cue_consumer] = make_spsc_ring<float>(kAuxRingSamples);
  // The state keeps the reading ends; the writing ends leave through EngineReady for
  // engine_push_aux.
  state->aux_main = AuxInput{std::move(aux_main_consumer), false};
  state->aux_cue = AuxInput{std::move(aux_cue_consumer), false};

  // 8. Every snapshot slot starts complete.
  auto [writer, reader] = make_triple_buffer(build_engine_snapshot(*state));
  // Must come before the state moves into the callback below.
  state->snapshot_writer = std::move(writer);

  // 9. The main stream; its callback owns the state from here on.
  auto stream = host.open_output_stream(
      device, sc,
      [state = std::move(state)](const out::RenderBuffer& b) {
        render_engine_block(*state, b.data, b.samples());
      },
      [running](const out::HostError&) { running->store(false); });
  if (!stream) {
    // The cue stream is already playing at this point, so it is shut down before the error is
    // returned.
    streams.close();
    return std::unexpected(EngineError::stream_build(out::display(stream.error())));
  }
  streams.main = std::move(*stream);

  EngineReady ready{std::move(reader), std::move(aux_main_producer), std::move(aux_cue_producer),
                    rate, config.keylock_engine};
  return std::pair<EngineStreams, EngineReady>(std::move(streams), std::move(ready));
}

// Reports once on each path: an error if opening or playing fails, otherwise the ready engine. The
// streams are opened, held and closed on this one thread. A device error clears the running flag,
// so posts are refused, but does not end the loop; that takes the stop flag, which engine_stop
// sets.
void engine_thread_main(std::move_only_function<void(ReadyReport)> report,
                        std::shared_ptr<out::AudioHost> host, EngineConfig config,
                        CommandConsumer commands, ReleaseProducer release, AtomicFlag stop,
                        AtomicFlag running) {
  auto started = start_engine(*host, config, std::move(commands), std::move(release), running);
  if (!started) {
    report(std::unexpected(started.error()));
    return;
  }
  auto& [streams, ready] = *started;
  if (auto played = streams.main->play(); !played) {
    streams.close();
    report(std::unexpected(EngineError::stream_build(out::display(played.error()))));
    return;
  }
  // Set before the report, because the starter may post a command as soon as it has the handle,
  // and engine_push_command refuses while this is false.
  running->store(true);
  // Shares the counter before ready is moved away, so the loop can go on updating what the host
  // reads.
  const auto silenced = ready.silenced_blocks;
  report(std::move(ready));
  while (!stop->load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Copies the count out of the streams, which the host cannot reach. The last value stays
    // readable after they are closed.
    silenced->store(streams.silenced_blocks());
  }
  // Closed before the function returns, so once the thread is joined the callbacks are gone and
  // the release ring can be drained for good.
  streams.close();
  running->store(false);
}

// Blocks until the engine thread reports or dies. The promise carries the report across, while the
// two flags and the far ends of the rings stay shared between the thread and the returned handle.
std::expected<std::unique_ptr<DjEngine>, EngineError> start_dj_engine(
    std::shared_ptr<out::AudioHost> host, EngineConfig config) {
  auto [command_producer, command_consumer] = make_spsc_ring<EngineCommand>(kCommandRingSize);
  auto [release_producer, release_consumer] = make_spsc_ring<ReleasedRef>(kReleaseRingSize);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto running = std::make_shared<std::atomic<bool>>(false);

  // Shared because both the thread's function and the report callback inside it hold the promise.
  auto promise = std::make_shared<std::promise<ReadyReport>>();
  auto future = promise->get_future();
  std::thread thread;
  try {
    thread = std::thread([promise, host = std::move(host), config = std::move(config),
                          commands = std::move(command_consumer),
                          release = std::move(release_producer), stop, running]() mutable {
      name_this_thread("dj-audio-host");
      auto report = [promise](ReadyReport r) mutable {
        // The reset makes a second call do nothing; setting a promise twice would throw.
        if (promise) promise->set_value(std::move(r));
        promise.reset();
      };
      // An exception that left the thread function would terminate the whole process.
      try {
        engine_thread_main(std::move(report), std::move(host), std::move(config),
                           std::move(commands), std::move(release), stop, running);
      } catch (const std::exception& e) {
        logf("dj", "audio host thread failed: {}", e.what());
        running->store(false);  // the starter sees the broken promise
      } catch (...) {
        log_line("dj", "audio host thread failed: unknown exception");
        running->store(false);
      }
    });
  } catch (const std::system_error& e) {
    // std::thread throws this when the system cannot create a thread; nothing is running yet, so
    // there is nothing to join.
    return std::unexpected(EngineError::stream_build(e.what()));
  }
  // Gives up the starter's own reference. Without this, a thread that died before reporting would
  // not break the promise, and the wait below would never end.
  promise.reset();

  // The answer kept when future.get throws because the promise was broken.
  ReadyReport ready = std::unexpected(
      EngineError::stream_build("dj-audio-host thread exited before reporting readiness"));
  try {
    ready = future.get();
  } catch (const std::future_error&) {
  }
  if (!ready) {
    // The thread must be joined even though it is already on its way out: destroying a joinable
    // std::thread terminates the process.
    stop->store(true);
    thread.join();
    return std::unexpected(ready.error());
  }
  // From here the handle owns the thread, and its destructor stops and joins it.
  return std::make_unique<DjEngine>(stop, running, std::move(command_producer),
                                    std::move(release_consumer), std::move(*ready),
                                    std::move(thread));
}

}  // namespace orv::dj
