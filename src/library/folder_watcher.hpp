#pragma once
// A recursive, debounced file-system watcher. Raw notifications are gathered per path; a path is
// delivered as settled once it has been quiet for the debounce timeout, and as still changing
// (once per timeout) while it keeps changing longer than that. Paths that come due together are
// delivered as one batch, each path at most once; notifier errors are delivered on their own.
//
// The handler runs on the watcher's own thread, one delivery at a time. Destroying the watcher
// stops it; pending paths are dropped. Each platform fills `watch_folder_recursive`.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/time.hpp"

namespace orv::library {

enum class DebouncedKind { Settled, Changing };

struct DebouncedEvent {
  std::filesystem::path path;
  DebouncedKind kind = DebouncedKind::Settled;
  bool operator==(const DebouncedEvent&) const = default;
};

// Either a batch of debounced paths or the text of a notifier error.
using WatchDelivery = std::expected<std::vector<DebouncedEvent>, std::string>;
using WatchHandler = std::function<void(const WatchDelivery&)>;

class FolderWatcher {
 public:
  virtual ~FolderWatcher() = default;
  virtual const std::filesystem::path& root() const = 0;
};

struct WatchOptions {
  std::chrono::milliseconds debounce{2000};
  // Time source of the debouncer; the system clock when null. The watcher's thread also wakes
  // at least every `max_sleep`, so a clock moved by hand is noticed.
  const Clock* clock = nullptr;
  std::chrono::milliseconds max_sleep{100};
};

// Starts watching `root` and every folder below it (folders created later are added as they
// appear; their existing contents are not reported). Fails with the system's text when the
// notifier cannot be created or the root cannot be watched.
std::expected<std::unique_ptr<FolderWatcher>, std::string> watch_folder_recursive(
    const std::filesystem::path& root, WatchOptions options, WatchHandler handler);

}  // namespace orv::library
