#pragma once
// The program's stop: set once when the program begins to end (SIGTERM, the main window
// closing). Long work (a library scan, a decode, an import, a backup, an export) is handed it
// as a pointer, which may be null when nothing stops that work, looks at it between its steps
// and gives up there, undoing what it had begun, so the end of the program does not wait for
// it and finds nothing half written.
#include <atomic>
#include <string_view>

namespace orv {

using StopFlag = std::atomic<bool>;

inline bool stop_requested(const StopFlag* stop) {
  return stop != nullptr && stop->load(std::memory_order_relaxed);
}

// The answer of work that gave up at the stop.
inline constexpr std::string_view kStoppedText =
    "Stopped: Orvella is shutting down, and nothing of this was kept";

}  // namespace orv
