/*
 * Watches one engine in a loop: a pass frees released tracks, publishes the snapshot, reports cue
 * trouble and judges whether the engine has been idle long enough to let go. `pass` gets the time
 * as an argument and returns the step that `run` acts on, sleeping between passes. The shared stop
 * flag ends the loop from outside; `try_release` sets it itself after taking the engine out of the
 * host's slot.
 */
#include "app/dj/state_emitter.hpp"

#include <nlohmann/json.hpp>
#include <thread>
#include <utility>

#include "dj/engine/snapshot.hpp"

namespace orv::app {

namespace {

using dj::DeckSnapshotState;

bool any_deck(const dj::EngineSnapshot& s, DeckSnapshotState a,
              std::optional<DeckSnapshotState> b = std::nullopt) {
  for (const auto& d : s.decks) {
    if (d.state == a || (b && d.state == *b)) return true;
  }
  return false;
}

nlohmann::ordered_json message(std::string_view text) {
  nlohmann::ordered_json j;
  j["message"] = text;
  return j;
}

}  // namespace

DjStateEmitter::DjStateEmitter(DjHostState& state, DjEngineRef engine, dj::AtomicFlag stop,
                               TimePoint started)
    : state_(state), engine_(std::move(engine)), stop_(std::move(stop)), last_emit_(started) {}

EmitterStep DjStateEmitter::pass(TimePoint now) {
  DjHostState& s = state_;
  dj::engine_drain_released(*engine_);
  if (!engine_is_running(*engine_)) return EmitterStep::EngineStopped;

  const dj::EngineSnapshot snapshot = dj::engine_read_snapshot(*engine_);
  const bool playing = any_deck(snapshot, DeckSnapshotState::Playing);
  if (playing || now - last_emit_ >= s.timings().idle_emit_interval) {
    s.events().emit("dj-state", dj::to_json(snapshot));
    last_emit_ = now;
  }

  if (snapshot.cue.configured) {
    // The flag is not cleared again, so a lasting error is reported once per emitter and not on
    // each pass.
    if (snapshot.cue.error && !cue_error_reported_) {
      s.events().emit("dj-cue-error", message(*snapshot.cue.error));
      cue_error_reported_ = true;
    }
    // Only the change from active to inactive is an event; a cue output that has not become active
    // yet is not reported as stopped.
    if (cue_was_active_ && !snapshot.cue.active) {
      s.events().emit("dj-cue-error", message("cue audio device stopped"));
      cue_was_active_ = false;
    } else {
      cue_was_active_ = snapshot.cue.active;
    }
  }

  // A paused deck counts as busy, so a pause of any length does not start the idle clock.
  const bool busy = s.engine_wanted.load() || automix_runner_live(*s.automix_runner.lock()) ||
                    any_deck(snapshot, DeckSnapshotState::Playing, DeckSnapshotState::Paused);
  if (busy) {
    idle_since_.reset();
    return EmitterStep::Continue;
  }
  if (!idle_since_) idle_since_ = now;
  if (now - *idle_since_ >= s.timings().idle_release_after) {
    if (try_release()) return EmitterStep::Released;
    // After a refused release the full idle time has to pass again before the next try.
    idle_since_ = now;
  }
  return EmitterStep::Continue;
}

bool DjStateEmitter::try_release() {
  DjHostState& s = state_;
  DjEngineRef taken;
  {
    auto slot = s.engine.lock();
    // A set stop flag means a start or a stop has taken this engine over: leave it to them.
    if (stop_->load() || s.engine_wanted.load() || slot->engine != engine_) return false;
    if (any_deck(dj::engine_read_snapshot(*engine_), DeckSnapshotState::Playing)) return false;
    taken = std::move(slot->engine);
    slot->engine = nullptr;
  }
  stop_->store(true);
  // The slot is already empty and unlocked here, so stopping the engine holds up nobody who needs
  // the slot.
  dj::engine_stop(*taken);
  return true;
}

void DjStateEmitter::run() {
  while (!stop_->load()) {
    const EmitterStep step = pass(std::chrono::steady_clock::now());
    if (step == EmitterStep::Released) return;
    if (step == EmitterStep::EngineStopped) {
      // With the flag set the engine was stopped on purpose, which is not reported as an error.
      if (!stop_->load()) state_.events().emit("dj-engine-error", message("audio stream stopped"));
      return;
    }
    if (stop_->load()) return;
    std::this_thread::sleep_for(state_.timings().emitter_interval);
  }
}

void run_dj_state_emitter(DjHostState& state, DjEngineRef engine, dj::AtomicFlag stop) {
  DjStateEmitter emitter(state, std::move(engine), std::move(stop),
                         std::chrono::steady_clock::now());
  emitter.run();
}

}  // namespace orv::app
