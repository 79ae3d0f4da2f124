#pragma once
// The engine handle the host holds while the DJ engine runs, and how the engine is started on
// the output devices.
//
// Host threads reach the audio callbacks only through lock-free rings (commands in, released
// buffers back, interface audio in) and a snapshot triple buffer. Each host-side end sits behind
// its own mutex, so host threads serialise among themselves; the audio thread never takes one.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/guarded.hpp"
#include "dj/engine/commands.hpp"
#include "dj/engine/engine_error.hpp"
#include "dj/engine/mixer.hpp"
#include "dj/engine/primed_start.hpp"
#include "dj/engine/snapshot.hpp"

namespace orv::playback::output {
class AudioHost;
class OutputStream;
}  // namespace orv::playback::output

namespace orv::dj {

using AtomicFlag = std::shared_ptr<std::atomic<bool>>;

struct EngineConfig {
  std::optional<std::string> output_device;    // absent: the system's default output device
  std::optional<std::string> cue_device;       // absent: no separate cue output
  std::optional<std::uint32_t> buffer_frames;  // absent: 256
  // Key lock's time stretcher: the standard engine holds the callback's budget on modest
  // machines; the finer one sounds closer on sustained tones and wants a fast machine.
  StretchEngine keylock_engine = StretchEngine::Standard;
};

// What the engine thread reports once the main stream plays.
struct EngineReady {
  SnapshotReader snapshot;
  SpscRingProducer<float> aux_main;
  SpscRingProducer<float> aux_cue;
  std::uint32_t sample_rate = 0;
  StretchEngine keylock_engine = StretchEngine::Standard;
  // Kept up to date by the engine thread from its streams' counts.
  std::shared_ptr<std::atomic<std::uint64_t>> silenced_blocks =
      std::make_shared<std::atomic<std::uint64_t>>(0);
};

// The open streams, kept by the engine thread; the cue stream is dropped first.
struct EngineStreams {
  EngineStreams() = default;
  EngineStreams(EngineStreams&&) noexcept = default;
  EngineStreams& operator=(EngineStreams&&) noexcept = default;
  ~EngineStreams();
  void close();
  // Blocks both streams played as silence because rendering them failed.
  std::uint64_t silenced_blocks() const;

  std::unique_ptr<playback::output::OutputStream> main;
  std::unique_ptr<playback::output::OutputStream> cue;
};

struct DjEngine {
  DjEngine(AtomicFlag stop, AtomicFlag running, CommandProducer commands, ReleaseConsumer released,
           EngineReady ready, std::thread thread);
  ~DjEngine();  // stops the engine if the host has not
  DjEngine(const DjEngine&) = delete;
  DjEngine& operator=(const DjEngine&) = delete;

  AtomicFlag stop;
  AtomicFlag running;
  Guarded<CommandProducer> commands;
  Guarded<SnapshotReader> snapshots;
  Guarded<ReleaseConsumer> released;
  Guarded<SpscRingProducer<float>> aux_main;
  Guarded<SpscRingProducer<float>> aux_cue;
  Guarded<std::optional<std::thread>> thread;
  std::uint32_t sample_rate;
  StretchEngine keylock_engine;
  std::shared_ptr<const std::atomic<std::uint64_t>> silenced_blocks;
  // Follows the posted commands to prime key lock starts for seeks; taken after `commands`
  // when both are held.
  Guarded<StartPrimer> primer;
};

// Posts one command; never waits for the audio thread. A refused command is dropped here, and
// the references it carries are released on the caller's thread. A seek of a deck that will play
// through the key lock path has that path's start primed here, on the caller's thread, and goes
// to the engine with it; so does the play of a deck that starts through that path from where it
// stands still, and a relative seek of a deck playing through it, for the callback a little later
// at which the freshest snapshot says it will land (primed_start.hpp).
std::expected<void, EngineError> engine_push_command(DjEngine& engine, EngineCommand command);

// Queues interleaved stereo interface audio at the engine rate for the master bus (route 0) or
// the cue bus (route 1). Answers the stereo frames accepted; what does not fit is dropped.
std::expected<std::size_t, EngineError> engine_push_aux(DjEngine& engine,
                                                        std::span<const float> samples,
                                                        std::uint8_t route);

// Frees everything the render callback has handed back.
void engine_drain_released(DjEngine& engine);

// Stops the engine and waits for its thread; then frees what was released in the last blocks.
void engine_stop(DjEngine& engine);

// A copy of the freshest snapshot (the same one again when no block has been rendered since).
EngineSnapshot engine_read_snapshot(DjEngine& engine);

// Builds everything the callbacks need, opens the cue stream (playing) and the main stream
// (not yet playing). `running` is the flag the main stream's error callback clears.
std::expected<std::pair<EngineStreams, EngineReady>, EngineError> start_engine(
    playback::output::AudioHost& host, const EngineConfig& config, CommandConsumer commands,
    ReleaseProducer release, AtomicFlag running);

using ReadyReport = std::expected<EngineReady, EngineError>;

// The body of the "dj-audio-host" thread: starts the engine, reports readiness through `report`
// (called exactly once, unless the thread dies first), keeps the streams open until `stop` is
// set (looking every 10 ms), then drops the cue stream, the main stream and clears `running`.
void engine_thread_main(std::move_only_function<void(ReadyReport)> report,
                        std::shared_ptr<playback::output::AudioHost> host, EngineConfig config,
                        CommandConsumer commands, ReleaseProducer release, AtomicFlag stop,
                        AtomicFlag running);

// Makes the rings and flags, runs the engine thread "dj-audio-host" and waits for its report.
std::expected<std::unique_ptr<DjEngine>, EngineError> start_dj_engine(
    std::shared_ptr<playback::output::AudioHost> host, EngineConfig config);

// The output device names for the device pickers: the default device first and only once.
std::vector<std::string> engine_output_devices(playback::output::AudioHost& host);

}  // namespace orv::dj
