#pragma once
// What the DJ host keeps of the automix runner it started last: the runner's shared state, the
// flag that stops its thread, and the thread itself, which the handle joins when it goes. The
// thread ends by itself when the engine stops, and its handle then stays stored until the next
// start or stop; such a handle no longer keeps the engine from being released.
//
// A start in progress stores a reservation (no thread, not finished) so that a second start, the
// idle checks and the already-running test all see a runner while the first one plans and sets up
// the engine without holding the slot's lock.
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/guarded.hpp"
#include "dj/automix/runner.hpp"
#include "dj/engine/engine.hpp"

namespace orv::app {

// What the interface is shown of one planned track (the plan's `tracks`, the state's `upcoming`).
struct AutomixTrackSummary {
  std::string filepath;
  std::string title;
  std::string artist;
  double duration_secs = 0.0;
  std::optional<float> bpm;
  std::optional<std::string> key_camelot;
  bool grid_usable = false;
  float energy = 0.5f;
};

using AutomixSummaries = Guarded<std::map<std::string, AutomixTrackSummary, std::less<>>>;

struct AutomixRunnerHandle {
  dj::AtomicFlag stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<Guarded<dj::AutomixRunner>> runner =
      std::make_shared<Guarded<dj::AutomixRunner>>(ranked(lock_rank::kDjAutomixRunner));
  std::shared_ptr<AutomixSummaries> summaries =
      std::make_shared<AutomixSummaries>(ranked(lock_rank::kDjAutomixSummaries));
  // Set by the runner thread as the last thing it does.
  dj::AtomicFlag finished = std::make_shared<std::atomic<bool>>(false);
  std::thread thread;

  AutomixRunnerHandle() = default;
  AutomixRunnerHandle(AutomixRunnerHandle&&) noexcept = default;
  AutomixRunnerHandle& operator=(AutomixRunnerHandle&&) noexcept = default;
  // Stops the thread and waits for it. The runner thread never drops its own handle, and
  // every handle is dropped with no lock held that the thread takes.
  ~AutomixRunnerHandle() {
    if (stop) stop->store(true);
    if (thread.joinable()) thread.join();
  }

  bool live() const { return finished && !finished->load(); }
  // A start in progress: no runner thread yet.
  bool reservation() const { return !thread.joinable() && live(); }
};

// A stored runner whose thread has not ended.
inline bool automix_runner_live(const std::optional<AutomixRunnerHandle>& handle) {
  return handle && handle->live();
}

}  // namespace orv::app
