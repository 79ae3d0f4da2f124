// The karaoke library folder: which one is in use, its folder watcher, a scan into the catalog,
// and relinking a library that moved. The recorded folder lives in the watcher state; what
// survives a restart is the saved `library_path` setting.
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <utility>

#include "app/commands/library_frame.hpp"
#include "app/commands/library_parts.hpp"
#include "core/text.hpp"
#include "library/library_paths.hpp"
#include "library/library_scan.hpp"
#include "library/library_watcher.hpp"
#include "library/relink.hpp"

namespace orv::app {

namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// Puts `watcher` (none: no watcher) and `folder` into the state and answers the watcher that
// ran before, which the caller drops after the lock is released: stopping it joins its threads.
// A started watcher saved its folder as the setting.
std::unique_ptr<library::FolderWatcher> swap_watcher(
    LibraryWatcherStateCell& cell, std::unique_ptr<library::FolderWatcher> watcher,
    std::optional<fs::path> folder) {
  auto state = cell.lock();
  if (watcher) state->saved_folder_is(folder);
  std::unique_ptr<library::FolderWatcher> old = std::exchange(state->watcher, std::move(watcher));
  state->library_path = std::move(folder);
  state->starting = false;
  return old;
}

// A start of the watcher or a scan that failed may have saved its folder before it failed.
void setting_may_have_changed(LibraryWatcherStateCell& cell) {
  cell.lock()->saved_folder_unknown();
}

}  // namespace

void register_library_folder_commands(CommandRegistry& registry) {
  registry.immediate(
      "get_library_path_cmd", {"state", "watcherState"},
      [](CommandContext&, DbStateCell& db, LibraryWatcherStateCell& watcher) -> Result {
        const auto folder = library_folder(watcher, db);
        if (!folder) return nullptr;
        return library::path_text(*folder);
      });

  registry.immediate(
      "start_library_watcher", {"watcherState", "dbState"},
      [](CommandContext& c, LibraryWatcherStateCell& watcher, DbStateCell& db) -> Result {
        const auto folder = c.arg<std::string>("libraryPath");
        // The new watcher starts before the old one stops, so for a moment both run.
        auto started =
            library::start_watching_library(c.events(), db_path_of(db), fs::path(folder));
        if (!started) {
          setting_may_have_changed(watcher);
          return std::unexpected(std::move(started.error()));
        }
        swap_watcher(watcher, std::move(*started), fs::path(folder));
        return nullptr;
      });

  registry.immediate("stop_library_watcher", {"state"},
                     [](CommandContext&, LibraryWatcherStateCell& watcher) -> Result {
                       swap_watcher(watcher, nullptr, std::nullopt);
                       return nullptr;
                     });

  registry.immediate("get_library_watcher_status", {"state"},
                     [](CommandContext&, LibraryWatcherStateCell& watcher) -> Result {
                       bool running = false;
                       std::optional<fs::path> folder;
                       {
                         auto state = watcher.lock();
                         running = state->watcher != nullptr || state->starting;
                         folder = state->library_path;
                       }
                       ordered_json out = ordered_json::object();
                       out["running"] = running;
                       out["library_path"] =
                           folder ? ordered_json(library::path_text(*folder)) : ordered_json();
                       return out;
                     });

  registry.task("scan_library_cmd", kScanTaskFailed, {"state", "watcherState"},
                [](CommandContext& c, DbStateCell& db, LibraryWatcherStateCell& watcher) -> Result {
                  const auto folder = c.arg<std::string>("libraryPath");
                  std::error_code ec;
                  if (!fs::is_directory(fs::path(folder), ec)) {
                    return std::unexpected("Library path is not a directory: " + echoed(folder));
                  }
                  // No watcher runs during the scan; the interface starts one again when it wants
                  // it.
                  swap_watcher(watcher, nullptr, fs::path(folder));
                  const fs::path db_path = db_path_of(db);
                  return c.blocking([&]() -> Result {
                    auto summary = library::scan_and_import_library(
                        c.events(), db_path, fs::path(folder), {}, c.stop_flag());
                    if (!summary) {
                      setting_may_have_changed(watcher);
                      return std::unexpected(std::move(summary.error()));
                    }
                    // A scan that went through saved its folder as the setting.
                    watcher.lock()->saved_folder_is(fs::path(folder));
                    return ordered_json(*summary);
                  });
                });

  registry.task(
      "relink_library_root", kRelinkProbeFailed, {"watcherState", "dbState"},
      [](CommandContext& c, LibraryWatcherStateCell& watcher, DbStateCell& db) -> Result {
        const auto new_root = c.arg<std::string>("newRoot");
        const fs::path db_path = db_path_of(db);
        const auto probe = c.blocking([&]() -> std::expected<library::RelinkSummary, std::string> {
          auto conn = open_work_connection(db_path);
          if (!conn) return std::unexpected(std::move(conn.error()));
          return library::probe_relink_root(*conn, new_root);
        });
        if (!probe) return std::unexpected(probe.error());
        if (!*probe) return std::unexpected((*probe).error());
        // The catalog's rows stay: their relative paths resolve under the new folder from now on.
        auto started = library::start_watching_library(c.events(), db_path, fs::path(new_root));
        if (!started) {
          setting_may_have_changed(watcher);
          return std::unexpected(std::move(started.error()));
        }
        swap_watcher(watcher, std::move(*started), fs::path(new_root));
        return ordered_json(**probe);
      });
}

}  // namespace orv::app
