#pragma once
// Keeps the catalog in step with the karaoke folder while the application runs: a debounced
// watcher whose handler upserts media files that appeared or changed and removes songs whose
// file or folder disappeared, reporting each outcome as an event.
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/events.hpp"
#include "library/folder_watcher.hpp"

namespace orv::library {

// What the handler works with. The sink must outlive the watcher (the shell lives for the
// whole process); the handler opens its own connections on `db_path`.
struct WatcherContext {
  EventSink* events = nullptr;
  std::filesystem::path library_root;
  std::filesystem::path db_path;
};

// Applies one delivery: a notifier error becomes "library-watcher-error" {"error"}; each
// settled path of a batch is upserted, removed or ignored. While the library folder itself
// cannot be read (a drive unplugged), vanished paths remove nothing and are reported as
// "library-watcher-error" instead.
void handle_library_events(const WatcherContext& context, const WatchDelivery& delivery);

struct LibraryWatchOptions {
  WatchOptions watch;  // 2 s debounce by default
};

// Checks the folder, saves it as `library_path`, clears the duration failures and starts the
// watcher. Errors: "Library path is not a directory: {}", the database's texts, or the
// notifier's. The setting stays saved when only the watcher fails to start.
std::expected<std::unique_ptr<FolderWatcher>, std::string> start_watching_library(
    EventSink& events, const std::filesystem::path& db_path, const std::filesystem::path& folder,
    const LibraryWatchOptions& options = {});

// The start-up notice about a saved folder that cannot be reached: waits, then emits
// "library-root-missing" with the folder's text.
void emit_library_root_missing(EventSink& events, std::string_view folder,
                               std::chrono::milliseconds delay = std::chrono::seconds(3));

}  // namespace orv::library
