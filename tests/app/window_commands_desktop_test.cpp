// The window commands through the dispatcher on the desktop shell's real GTK windows, on a
// virtual display of the suite's own (Xvfb -displayfd). Skipped when Xvfb or WebKitGTK is
// absent.
#include <gtest/gtest.h>

#if ORV_HAVE_DESKTOP

#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "app/commands/windows.hpp"
#include "app/test_app.hpp"
#include "shell/desktop/desktop_shell.hpp"
#include "shell/desktop/host_window_layer.hpp"
#include "support/wait.hpp"

// POSIX leaves it to the program to declare this. It is handed to posix_spawn so that Xvfb gets
// the test's environment.
extern char** environ;

namespace orv::app {
namespace {

namespace fs = std::filesystem;
namespace desktop = orv::shell::desktop;
using nlohmann::ordered_json;
using namespace std::chrono_literals;

// Above zero only while there is a server to end. TearDownTestSuite relies on that, since kill
// with -1 would signal every process the user may signal.
pid_t g_xvfb = -1;

// Starts Xvfb on a display it picks itself; the display's name, or none.
std::optional<std::string> start_xvfb() {
  std::string xvfb;
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    const fs::path p = fs::path(dir) / "Xvfb";
    if (::access(p.c_str(), X_OK) == 0) xvfb = p.string();
    if (!xvfb.empty()) break;
  }
  if (xvfb.empty()) return std::nullopt;
  int fds[2];
  // Xvfb writes the number of the display it picked to the write end, whose descriptor number is
  // passed as text after -displayfd. The child inherits that descriptor because pipe does not mark
  // it close-on-exec.
  if (::pipe(fds) != 0) return std::nullopt;
  const std::string fd_text = std::to_string(fds[1]);
  std::vector<std::string> args = {xvfb,           "-displayfd", fd_text, "-screen", "0",
                                   "1280x1024x24", "-nolisten",  "tcp",   "-noreset"};
  // These pointers lead into the strings of args, which must therefore stay unchanged until the
  // spawn. The list has to end with a null pointer.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  const int rc = posix_spawn(&g_xvfb, xvfb.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    // After a failed spawn the pid variable has no defined value, so it is put back to "none".
    g_xvfb = -1;
    return std::nullopt;
  }
  // Reads one byte at a time up to the newline, waiting at most ten seconds for each, so "99" and
  // a newline give ":99". The parent's copy of the write end was closed above; otherwise a server
  // that died early would never show as end of file.
  std::string number;
  char ch = 0;
  pollfd p{fds[0], POLLIN, 0};
  while (::poll(&p, 1, 10000) > 0 && ::read(fds[0], &ch, 1) == 1 && ch != '\n') number += ch;
  ::close(fds[0]);
  // The pid stays set here, so a server that started but gave no number is still ended with the
  // suite.
  if (number.empty()) return std::nullopt;
  return ":" + number;
}

class DesktopWindowCommands : public ::testing::Test {
 protected:
  // The environment must be in place before a test creates the desktop shell. Unsetting
  // WAYLAND_DISPLAY and forcing the x11 backend keep GTK on the virtual display instead of the
  // user's session. display_ is set last and stays empty without a server, which makes SetUp skip
  // the tests.
  static void SetUpTestSuite() {
    auto display = start_xvfb();
    if (!display) return;
    ::setenv("DISPLAY", display->c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("GDK_BACKEND", "x11", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    display_ = *display;
  }
  static void TearDownTestSuite() {
    // Gives GTK half a second to work off what the closed windows left in the event loop while the
    // display still exists; only then is the server stopped.
    const auto until = std::chrono::steady_clock::now() + 500ms;
    while (std::chrono::steady_clock::now() < until) {
      g_main_context_iteration(nullptr, FALSE);
      std::this_thread::sleep_for(10ms);
    }
    if (g_xvfb > 0) {
      ::kill(g_xvfb, SIGTERM);
      ::waitpid(g_xvfb, nullptr, 0);
      g_xvfb = -1;
    }
  }
  void SetUp() override {
    if (display_.empty()) GTEST_SKIP() << "Xvfb is not available";
    base_ = fs::temp_directory_path() / ("orv-window-commands-" + std::to_string(::getpid()));
    fs::remove_all(base_);
    fs::create_directories(base_ / "ui");
    fs::create_directories(base_ / "data");
    std::ofstream(base_ / "ui" / "index.html") << "<!doctype html><title>t</title><body>t</body>";
  }
  void TearDown() override {
    // GoogleTest runs TearDown after a skipped SetUp too, in which case base_ was never set and
    // there is nothing to remove.
    if (!base_.empty()) fs::remove_all(base_);
  }

  inline static std::string display_;
  fs::path base_;
};

// Calls a command through the dispatcher from a thread off the event loop, the way the bridge's
// delivery thread would, and waits for its answer.
shell::Answer call(orv::testing::TestApp& app, std::string_view name,
                   std::string_view args = "{}") {
  // The test has failed already when there is no answer.
  return app.answer(name, args, 20s).value_or(shell::Answer{false, "no answer"});
}

// The value is dumped as JSON, so text keeps its quotes: a refusal reads error "stage window not
// found", a success ok true.
std::string show(const shell::Answer& a) {
  return (a.ok ? "ok " : "error ") + a.value.dump();
}

TEST_F(DesktopWindowCommands, DisplayWindowsShowHideAndGoFullScreenOnTheRealWindows) {
  desktop::DesktopOptions o;
  o.key = shell::InvokeKey("test-key-0123456789");
  o.ui_dir = base_ / "ui";
  o.data_dir = base_ / "data";
  // The shell runs inside the test runner's process, so it must neither end that process itself
  // nor take over its signal handling.
  o.exit_watchdog = false;
  o.handle_stop_signals = false;
  auto created = desktop::DesktopShell::create(std::move(o));
  ASSERT_TRUE(created.has_value()) << created.error();
  desktop::DesktopShell& desk = **created;

  NullEventSink sink;
  orv::testing::TestAppOptions options;
  options.commands = register_window_commands;
  orv::testing::TestApp app(sink, std::move(options));
  auto layer = std::make_shared<desktop::HostWindowLayer>(desk);
  // Registered before the driver thread sends its first command, as the window commands find their
  // layer through the states.
  app.states().manage<shell::WindowLayer>(layer);

  std::promise<void> ready;
  desk.set_setup([&]() -> std::expected<void, std::string> {
    // The driver is released only once the windows were attempted, and also when creating them
    // failed, so that it does not wait forever and can be joined.
    auto r = desk.create_windows();
    ready.set_value();
    return r;
  });

  std::vector<std::string> got;
  // Atomic because the driver writes it and the main thread reads it. The list above needs no
  // lock: only the driver appends to it, and it is read after the join.
  std::atomic<bool> gtk_lyrics_visible{false};
  std::thread driver([&] {
    // The steps run on their own thread because this one is busy with the event loop in
    // desk.run(), and each step blocks until its answer is there.
    ready.get_future().wait();
    auto step = [&](std::string_view name, std::string_view args = "{}") {
      got.push_back(std::string(name) + " " + show(call(app, name, args)));
    };
    step("get_lyrics_window_visible");
    step("toggle_lyrics_window");
    // Asks the window layer directly, so that the command's own "true" is checked against the real
    // window. An error counts as not visible.
    gtk_lyrics_visible = layer->is_visible("lyrics").value_or(false);
    step("get_lyrics_window_visible");
    step("toggle_lyrics_window");
    step("get_lyrics_window_visible");
    step("set_lyrics_window_visible", R"({"visible":true})");
    step("get_lyrics_window_visible");
    step("set_lyrics_window_visible", R"({"visible":false})");
    step("toggle_rotation_window");
    step("get_rotation_window_visible");
    step("toggle_window_fullscreen", R"({"label":"rotation"})");
    step("toggle_window_fullscreen", R"({"label":"rotation"})");
    step("toggle_window_fullscreen", R"({"label":"stage"})");
    // Ends the event loop; 0 becomes the result of desk.run() and tells a full pass from the
    // timer's 99.
    desk.exit(0);
  });
  std::atomic<bool> done{false};
  std::thread timer([&] {
    // If the loop has not ended after 60 seconds, the timer ends it with 99, so a hanging step
    // fails the test instead of blocking the suite.
    if (!orv::testing::wait_until([&] { return done.load(); }, 60s, 100ms)) desk.exit(99);
  });
  const int code = desk.run();
  done = true;
  // Both threads are joined before the first assertion, since an ASSERT returns from the test and
  // destroying a joinable std::thread terminates the process.
  driver.join();
  timer.join();
  ASSERT_EQ(code, 0);
  EXPECT_TRUE(gtk_lyrics_visible.load());
  EXPECT_EQ(got, (std::vector<std::string>{
                     "get_lyrics_window_visible ok false",
                     "toggle_lyrics_window ok true",
                     "get_lyrics_window_visible ok true",
                     "toggle_lyrics_window ok false",
                     "get_lyrics_window_visible ok false",
                     "set_lyrics_window_visible ok null",
                     "get_lyrics_window_visible ok true",
                     "set_lyrics_window_visible ok null",
                     "toggle_rotation_window ok true",
                     "get_rotation_window_visible ok true",
                     "toggle_window_fullscreen ok true",
                     "toggle_window_fullscreen ok false",
                     "toggle_window_fullscreen error \"stage window not found\"",
                 }));
  // The runtime is stopped while the desktop shell and its windows still exist.
  app.runtime().shutdown();
}

}  // namespace
}  // namespace orv::app

#endif  // ORV_HAVE_DESKTOP
