#pragma once
// The desktop shell: the five interface windows as WebKitGTK web views on the GTK event loop.
// Pages get window.__ORVELLA__ (see page_script.hpp); every call they make carries the
// process's invoke key and reaches the same invoke handler as the browser bridge's calls, and
// the same events reach them. The interface files are served on orv://localhost/, the video
// scheme on kjvideo://localhost/.
//
// Closing a secondary window hides it. Closing "main" saves the window states, destroys the
// other windows, calls the main-close handler the application set (which ends the show), and
// exits with code 0; a watchdog ends the process 500 ms later if the exit has not finished.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/shell/shell.hpp"
#include "core/shell/window_host.hpp"
#include "shell/desktop/scheme.hpp"
#include "shell/invoke_key.hpp"

namespace orv::shell::desktop {

// The variable that names the test hook's socket (desktop_test_hook.hpp).
inline constexpr const char* kTestHookEnv = "ORVELLA_TEST_HOOK";

struct DesktopOptions {
  InvokeKey key{""};
  std::filesystem::path ui_dir;    // the interface files
  std::filesystem::path data_dir;  // holds ".window-state.json" and the web views' storage
  // The command line, for a relaunch (the program and its arguments).
  std::vector<std::string> argv;
  // End the process 500 ms after the main window closed. Off only in tests that live on.
  bool exit_watchdog = true;
  // SIGINT and SIGTERM close the main window (and so end the show in order) while run() runs.
  bool handle_stop_signals = true;
  bool development = false;
  // Where the test hook listens (see desktop_test_hook.hpp); empty: $ORVELLA_TEST_HOOK, and
  // without it no hook.
  std::filesystem::path test_hook;
};

class DesktopShell final : public Shell, public WindowHost {
 public:
  // Opens the display on the calling thread, which becomes the event-loop thread. The error is
  // a text saying why there is no usable display.
  static std::expected<std::unique_ptr<DesktopShell>, std::string> create(DesktopOptions options);
  ~DesktopShell() override;
  DesktopShell(const DesktopShell&) = delete;
  DesktopShell& operator=(const DesktopShell&) = delete;

  void set_invoke_handler(InvokeHandler handler) override;
  // Runs once when the loop is ready, before anything else; it is expected to call
  // create_windows() last. An error stops the shell: "Failed to setup app: {error}" and run()
  // returns 1. Without a setup routine the windows are created directly.
  void set_setup(std::function<std::expected<void, std::string>()> setup);
  // Called on the event-loop thread when the main window closes, after the other windows are
  // gone and before the exit.
  void set_main_close_handler(std::function<void()> handler);
  // Answers the video scheme. Until one is set every request gets 404. May be set at any time.
  void set_media_handler(SchemeHandler handler);

  // Runs the event loop until exit(); returns the exit code.
  int run();

  // Brings the main window forward: show, un-minimise, focus. Any thread; nothing happens when
  // there is no main window (any more).
  void focus_main_window();

  void emit(std::string_view event, const nlohmann::ordered_json& payload) override;
  void emit_to(std::string_view window_label, std::string_view event,
               const nlohmann::ordered_json& payload) override;

  Result<void> create_windows() override;
  std::vector<std::string> window_labels() override;
  Result<bool> is_visible(std::string_view label) override;
  Result<bool> is_minimized(std::string_view label) override;
  Result<bool> is_fullscreen(std::string_view label) override;
  Result<void> show(std::string_view label) override;
  Result<void> hide(std::string_view label) override;
  Result<void> unminimize(std::string_view label) override;
  Result<void> set_focus(std::string_view label) override;
  Result<void> set_fullscreen(std::string_view label, bool fullscreen) override;
  Result<void> set_always_on_top(std::string_view label, bool on_top) override;
  Result<Position> outer_position(std::string_view label) override;
  Result<Size> outer_size(std::string_view label) override;
  Result<void> set_position(std::string_view label, Position position) override;
  Result<void> destroy(std::string_view label) override;
  std::optional<WorkArea> current_monitor(std::string_view label) override;
  std::optional<WorkArea> primary_monitor() override;
  void post(std::function<void()> task) override;
  void exit(int code) override;

  // Asks a window to close the way its close button does. Any thread.
  void request_close(std::string_view label);

  struct Impl;

 private:
  explicit DesktopShell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace orv::shell::desktop
