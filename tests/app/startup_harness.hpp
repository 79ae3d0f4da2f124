#pragma once
// The application as start-up leaves it, in a temporary folder: XDG_DATA_HOME points into the
// folder, a working directory beside it plays the place of older installations, and commands
// reach the real command table through the dispatcher.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "app/commands/command_table.hpp"
#include "app/dispatcher.hpp"
#include "app/setup.hpp"
#include "core/events.hpp"
#include "shell/ipc_message.hpp"

namespace orv::app::testing {

namespace fs = std::filesystem;

// A fresh folder per test, removed afterwards, with XDG_DATA_HOME set into it.
class TempHome {
 public:
  TempHome() {
    static std::atomic<int> counter{0};
    root_ = fs::temp_directory_path() /
            ("orv-app-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::remove_all(root_);
    fs::create_directories(work());
    ::setenv("XDG_DATA_HOME", (root_ / "xdg").c_str(), 1);
  }
  ~TempHome() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const fs::path& root() const { return root_; }
  fs::path work() const { return root_ / "work"; }
  fs::path data() const { return root_ / "xdg" / "com.orvella.host"; }

 private:
  fs::path root_;
};

inline std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_text(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

inline unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// One start of the application. Destroyed in reverse: the running app (its threads), then the
// registry (the library watcher), then the event sink they write to.
class StartedApp {
 public:
  explicit StartedApp(const TempHome& home) : home_(home) { register_commands(commands_); }

  SetupOptions options() {
    SetupOptions o;
    o.data_dir = settle_data_folder(name_data_folder());
    o.working_dir = home_.work();
    o.events = &events_;
    o.autosave_interval = std::chrono::hours(1);
    o.presence_interval = std::chrono::hours(1);
    o.reparse_delay = std::chrono::hours(1);
    o.missing_library_delay = std::chrono::milliseconds(50);
    o.library_debounce = std::chrono::milliseconds(50);
    return o;
  }

  void start() { start(options()); }
  void start(SetupOptions o) {
    auto started = setup_app(states_, std::move(o));
    ASSERT_TRUE(started.has_value()) << started.error();
    app_ = std::move(*started);
  }

  // Calls a command through the dispatcher; the answer of an immediate command.
  shell::Answer call(const std::string& name, std::string_view body = "{}") {
    auto answer = std::make_shared<shell::Answer>(shell::Answer{false, "no answer"});
    shell::Call c;
    c.name = name;
    auto doc = shell::parse_json_body(body);
    EXPECT_TRUE(doc.has_value()) << body;
    if (doc) c.body = shell::Body::from_json(std::move(*doc));
    c.reply = shell::Reply(name, [answer](shell::Answer a) { *answer = std::move(a); });
    if (!dispatcher_.invoke(std::move(c))) {
      return shell::Answer{false, shell::command_not_found_text(name)};
    }
    return *answer;
  }

  RunningApp& app() { return *app_; }
  States& states() { return states_; }
  RecordingEventSink& events() { return events_; }
  void stop() { app_.reset(); }

 private:
  const TempHome& home_;
  RecordingEventSink events_;
  Runtime runtime_{Runtime::Options{1, 1}};
  States states_;
  CommandRegistry commands_;
  Dispatcher dispatcher_{commands_, states_, runtime_, events_};
  std::unique_ptr<RunningApp> app_;
};

}  // namespace orv::app::testing
