#pragma once
// The application as start-up leaves it, in a temporary folder: XDG_DATA_HOME points into the
// folder, a working directory beside it plays the place of older installations, and commands
// reach the real command table through the dispatcher of the program's own wiring.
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
#include "app/setup.hpp"
#include "app/test_app.hpp"
#include "core/events.hpp"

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

// One start of the application, wired as the program wires it. The wiring ends first (the
// runtime, then the running app and its threads), then the event sink they write to.
class StartedApp {
 public:
  explicit StartedApp(const TempHome& home) : home_(home), app_(events_, test_app_options()) {}

  SetupOptions options() {
    SetupOptions o;
    o.data_dir = settle_data_folder(name_data_folder());
    o.working_dir = home_.work();
    o.autosave_interval = std::chrono::hours(1);
    o.presence_interval = std::chrono::hours(1);
    o.reparse_delay = std::chrono::hours(1);
    o.missing_library_delay = std::chrono::milliseconds(50);
    o.library_debounce = std::chrono::milliseconds(50);
    return o;
  }

  void start() { start(options()); }
  void start(SetupOptions o) {
    auto started = app_.wiring().start(std::move(o));
    ASSERT_TRUE(started.has_value()) << started.error();
  }

  // Calls a command through the dispatcher and answers its reply; a name no command owns is
  // answered as the shell answers it.
  shell::Answer call(const std::string& name, std::string_view body = "{}") {
    // The test has failed already when there is no answer.
    return app_.answer(name, body, std::chrono::seconds(10))
        .value_or(shell::Answer{false, "no answer"});
  }

  RunningApp& app() { return *app_.wiring().app(); }
  const CommandRegistry& commands() { return app_.registry(); }
  States& states() { return app_.states(); }
  RecordingEventSink& events() { return events_; }
  // Ends the run: the runtime, then the running app and its threads.
  void stop() { app_.wiring().stop(); }

 private:
  static orv::testing::TestAppOptions test_app_options() {
    orv::testing::TestAppOptions o;
    o.runtime = Runtime::Options{1, 1};
    o.commands = [](CommandRegistry& registry) {
      if (auto table = register_commands(registry); !table) ADD_FAILURE() << table.error();
    };
    o.unknown_command_fails = false;
    return o;
  }

  const TempHome& home_;
  RecordingEventSink events_;
  orv::testing::TestApp app_;
};

}  // namespace orv::app::testing
