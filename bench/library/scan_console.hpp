#pragma once
// The program's own scan: the interface's scan_library_cmd through the dispatcher, as a task on
// the runtime's blocking pool with the catalog's state and the watcher it stops, answered as
// JSON.
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "app/app_states.hpp"
#include "app/command_registry.hpp"
#include "app/commands/library_parts.hpp"
#include "app/dispatcher.hpp"
#include "app/runtime.hpp"
#include "app/states.hpp"
#include "core/events.hpp"
#include "shell/ipc_message.hpp"

namespace orv::bench {

class ScanConsole {
 public:
  explicit ScanConsole(const std::filesystem::path& db)
      : dispatcher_(registry_, states_, runtime_, events_) {
    orv::app::register_library_folder_commands(registry_);
    auto cell = std::make_shared<orv::app::DbStateCell>();
    cell->lock()->db_path = db;
    states_.manage(cell);
    states_.manage(std::make_shared<orv::app::LibraryWatcherStateCell>());
  }

  // One scan of `library`, waited for; false when it was refused.
  bool scan(const std::filesystem::path& library) {
    struct Box {
      std::mutex mutex;
      std::condition_variable cv;
      std::optional<orv::shell::Answer> answer;
    };
    auto box = std::make_shared<Box>();
    orv::shell::Call c;
    c.name = "scan_library_cmd";
    auto doc = orv::shell::parse_json_body(
        nlohmann::ordered_json{{"libraryPath", library.string()}}.dump());
    if (!doc) return false;
    c.body = orv::shell::Body::from_json(std::move(*doc));
    c.reply = orv::shell::Reply(c.name, [box](orv::shell::Answer a) {
      std::lock_guard<std::mutex> g(box->mutex);
      box->answer = std::move(a);
      box->cv.notify_all();
    });
    if (!dispatcher_.invoke(std::move(c))) return false;
    std::unique_lock<std::mutex> g(box->mutex);
    box->cv.wait(g, [&] { return box->answer.has_value(); });
    return box->answer->ok;
  }

 private:
  orv::app::Runtime runtime_;
  orv::app::States states_;
  orv::app::CommandRegistry registry_;
  orv::NullEventSink events_;
  orv::app::Dispatcher dispatcher_;
};

}  // namespace orv::bench
