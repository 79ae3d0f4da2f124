#pragma once
// The DJ state emitter: one thread per running engine that reads the engine's snapshot about
// thirty times a second and tells the interface what to draw ("dj-state": on every pass while a
// deck plays, about twice a second otherwise), reports a failing cue output ("dj-cue-error") and
// an engine that stopped by itself ("dj-engine-error"), frees the tracks the audio thread let
// go of, and releases the audio devices once the decks have stood idle long enough while nobody
// wants the engine.
#include <chrono>
#include <memory>
#include <optional>

#include "app/dj/dj_host.hpp"

namespace orv::app {

enum class EmitterStep {
  Continue,
  EngineStopped,  // the engine no longer runs; the emitter ends
  Released,       // the emitter released its idle engine and ends
};

class DjStateEmitter {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // The host outlives the emitter: its owner joins the emitter's thread before the host goes.
  DjStateEmitter(DjHostState& state, DjEngineRef engine, dj::AtomicFlag stop, TimePoint started);

  // One pass at time `now`.
  EmitterStep pass(TimePoint now);
  // The thread's loop: passes until the stop flag is set or the engine goes.
  void run();

 private:
  bool try_release();

  DjHostState& state_;
  DjEngineRef engine_;
  dj::AtomicFlag stop_;
  TimePoint last_emit_;
  std::optional<TimePoint> idle_since_;
  bool cue_was_active_ = false;
  bool cue_error_reported_ = false;
};

// The body of the emitter thread that `dj_engine_setup` starts.
void run_dj_state_emitter(DjHostState& state, DjEngineRef engine, dj::AtomicFlag stop);

}  // namespace orv::app
