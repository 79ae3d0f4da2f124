#pragma once
// What the DJ host keeps of the automix runner it started last: the runner's shared state, the
// flag that stops its thread, and the thread itself. The thread ends by itself when the engine
// stops, and its handle then stays stored until the next start or stop; such a handle no longer
// keeps the engine from being released.
#include <atomic>
#include <memory>
#include <optional>
#include <thread>

#include "core/guarded.hpp"
#include "dj/automix/runner.hpp"
#include "dj/engine/engine.hpp"

namespace orv::app {

struct AutomixRunnerHandle {
  dj::AtomicFlag stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<Guarded<dj::AutomixRunner>> runner =
      std::make_shared<Guarded<dj::AutomixRunner>>();
  // Set by the runner thread as the last thing it does.
  dj::AtomicFlag finished = std::make_shared<std::atomic<bool>>(false);
  std::thread thread;

  AutomixRunnerHandle() = default;
  AutomixRunnerHandle(AutomixRunnerHandle&&) noexcept = default;
  AutomixRunnerHandle& operator=(AutomixRunnerHandle&&) noexcept = default;
  // Stops the thread and waits for it.
  ~AutomixRunnerHandle() {
    if (stop) stop->store(true);
    if (thread.joinable()) {
      if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();
      } else {
        thread.join();
      }
    }
  }

  bool live() const { return finished && !finished->load(); }
};

// A stored runner whose thread has not ended.
inline bool automix_runner_live(const std::optional<AutomixRunnerHandle>& handle) {
  return handle && handle->live();
}

}  // namespace orv::app
