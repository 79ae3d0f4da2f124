/*
 * Host-side operations on a running engine: posting commands and interface audio, reading
 * snapshots, freeing returned buffers and stopping. Each one locks the ring or reader it uses, and
 * posting is refused once the engine is stopping or no longer running. Stopping joins the engine
 * thread before the last buffers are drained.
 */
#include "dj/engine/engine.hpp"

#include <chrono>
#include <future>
#include <utility>

#include "playback/output/audio_host.hpp"

namespace orv::dj {

// Defined here because engine.hpp only forward-declares OutputStream, and deleting one needs the
// full type.
EngineStreams::~EngineStreams() {
  close();
}

void EngineStreams::close() {
  cue.reset();
  main.reset();
}

// A closed stream adds nothing, so the count must be read before close.
std::uint64_t EngineStreams::silenced_blocks() const {
  return (main ? main->silenced_blocks() : 0) + (cue ? cue->silenced_blocks() : 0);
}

DjEngine::DjEngine(AtomicFlag stop_flag, AtomicFlag running_flag, CommandProducer cmds,
                   ReleaseConsumer rel, EngineReady ready, std::thread t)
    : stop(std::move(stop_flag)),
      running(std::move(running_flag)),
      commands(std::move(cmds)),
      snapshots(std::move(ready.snapshot)),
      released(std::move(rel)),
      aux_main(std::move(ready.aux_main)),
      aux_cue(std::move(ready.aux_cue)),
      thread(std::move(t)),
      sample_rate(ready.sample_rate),
      keylock_engine(ready.keylock_engine),
      silenced_blocks(std::move(ready.silenced_blocks)),
      primer(ready.keylock_engine) {}

DjEngine::~DjEngine() {
  engine_stop(*this);
}

std::expected<void, EngineError> engine_push_command(DjEngine& engine, EngineCommand command) {
  if (!engine.running->load() || engine.stop->load()) {
    return std::unexpected(EngineError::not_running());
  }
  // The priming runs outside both locks; a command posted meanwhile by another thread at worst
  // makes the start one the deck does not take.
  if (const auto plan = engine.primer.lock()->plan(command)) {
    // The plan's lock ended with the condition above, so this work does not hold up other threads.
    attach_primed_start(*plan, engine.sample_rate, command);
  } else if (const auto start = engine.primer.lock()->plan_play(command)) {
    attach_primed_play(*start, engine.sample_rate, command);
  } else if (const auto* to = std::get_if<cmd::ToDeck>(&command);
             to && std::holds_alternative<cmd::SeekBy>(to->command)) {
    // A relative seek depends on where the deck is now, hence the snapshot.
    const EngineSnapshot latest = engine_read_snapshot(engine);
    if (const auto by = engine.primer.lock()->plan_seek_by(command, latest)) {
      attach_primed_seek_by(*by, engine.sample_rate, command);
    }
  }
  auto ring = engine.commands.lock();
  // Keeps a copy for the primer, whatever push does with the original.
  const EngineCommand posted = command;
  if (!ring->push(command)) return std::unexpected(EngineError::ring_full());
  // Reached only after a successful push, so the primer does not follow refused commands. The ring
  // lock is still held, which makes the primer see commands in the order they were queued.
  engine.primer.lock()->observe(posted);
  return {};
}

std::expected<std::size_t, EngineError> engine_push_aux(DjEngine& engine,
                                                        std::span<const float> samples,
                                                        std::uint8_t route) {
  if (!engine.running->load() || engine.stop->load()) {
    return std::unexpected(EngineError::not_running());
  }
  auto ring = route == 1 ? engine.aux_cue.lock() : engine.aux_main.lock();
  // Counted in whole frames: an odd last sample is ignored, and a nearly full ring cannot split a
  // left/right pair.
  const std::size_t frames = std::min(ring->free_slots() / 2, samples.size() / 2);
  return ring->push_slice(samples.data(), 2 * frames) / 2;
}

void engine_drain_released(DjEngine& engine) {
  auto ring = engine.released.lock();
  ReleasedRef ref;
  while (ring->pop(ref)) ref = {};
}

void engine_stop(DjEngine& engine) {
  engine.stop->store(true);
  std::optional<std::thread> t;
  {
    auto slot = engine.thread.lock();
    // Takes the thread out under the lock but joins it outside. A later call, such as the
    // destructor's, finds the slot empty and skips the join.
    t.swap(*slot);
  }
  if (t && t->joinable()) t->join();
  engine.running->store(false);
  engine_drain_released(engine);
}

EngineSnapshot engine_read_snapshot(DjEngine& engine) {
  EngineSnapshot snapshot = engine.snapshots.lock()->read();
  // The count comes from the engine thread's atomic, not from the rendered snapshot.
  snapshot.silenced_blocks = engine.silenced_blocks->load();
  return snapshot;
}

std::vector<std::string> engine_output_devices(playback::output::AudioHost& host) {
  return playback::output::output_device_names(host);
}

}  // namespace orv::dj
