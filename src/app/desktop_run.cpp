/*
 * Runs the program with its desktop windows: it creates the shell, wires the application to it,
 * installs the handlers, runs the main loop and then stops the wiring. The handlers hold
 * references to locals of `run_desktop`, so they must not be called after it returns. Without
 * ORV_HAVE_DESKTOP the function only answers that no desktop ran.
 */
#include "app/desktop_run.hpp"

#if ORV_HAVE_DESKTOP
#include <exception>
#include <expected>
#include <memory>
#include <string>
#include <utility>

#include "app/exit_status.hpp"
#include "app/launch.hpp"
#include "app/test_venue_server.hpp"
#include "app/video_scheme.hpp"
#include "app/wiring.hpp"
#include "core/log.hpp"
#include "shell/desktop/desktop_shell.hpp"
#include "shell/desktop/host_window_layer.hpp"
#include "shell/invoke_key.hpp"

namespace orv::app {

namespace {

constexpr std::string_view kLog = "orvella";

}  // namespace

// An empty result means that no desktop shell could be made and the caller may go on headless; a
// number is the exit code of a run that started or failed for good.
std::optional<int> run_desktop(const Launch& launch) {
  orv::shell::desktop::DesktopOptions desktop;
  try {
    desktop.key = orv::shell::InvokeKey::generate();
  } catch (const std::exception& e) {
    orv::logf(kLog, "cannot draw the invocation key: {}", e.what());
    return 1;
  }
  desktop.ui_dir = launch.ui_dir;
  desktop.data_dir = launch.data_dir;
  desktop.argv.assign(launch.argv, launch.argv + launch.argc);
  auto created = orv::shell::desktop::DesktopShell::create(std::move(desktop));
  if (!created) {
    orv::logf(kLog, "{}; running headless", created.error());
    return std::nullopt;
  }
  orv::shell::desktop::DesktopShell& shell = **created;
  WiringOptions wiring_options;
  wiring_options.shell = common_shell_states(launch);
  wiring_options.shell.windows = std::make_shared<orv::shell::desktop::HostWindowLayer>(shell);
  wiring_options.resource_dir = launch.ui_dir;
  // Declared after the shell it refers to, so it is destroyed first.
  AppWiring wiring(shell, std::move(wiring_options));
  if (const auto& broken = wiring.table_error()) {
    orv::logf(kLog, "cannot start: {}", *broken);
    return 1;
  }
  shell.set_setup([&]() -> std::expected<void, std::string> {
    SetupOptions setup = setup_options(launch);
    setup.windows = &shell;
    setup.create_windows = [&shell] { return shell.create_windows(); };
    if (auto started = wiring.start(std::move(setup)); !started) return started;
    // The windows' pages run only once this returns to the main loop.
    start_test_venue_server(wiring);
    shell.set_media_handler(video_scheme_handler(wiring.app()->states().audio));
    return {};
  });
  // Set by the close handler and read after the loop ends, because the handler itself has no way
  // to change the exit code.
  bool show_lost = false;
  shell.set_main_close_handler([&] {
    if (!wiring.close_show()) show_lost = true;
  });
  orv::shell::PrimaryInstance* primary = launch.primary.get();
  if (primary) {
    primary->set_activate_handler([&shell](orv::shell::Activation) { shell.focus_main_window(); });
  }
  const int code = shell.run();
  // The activation handler refers to the shell, so it is cleared during the stop, while the shell
  // still exists.
  wiring.stop([primary] {
    if (primary) primary->set_activate_handler(nullptr);
  });
  // An unsaved show replaces only a code of 0; a loop that ended with 3 still reports 3.
  return end_without_unwinding_if_left_behind(show_lost && code == 0 ? kShowNotSavedExit : code);
}

}  // namespace orv::app
#else
namespace orv::app {

// A build without the desktop shell opens no window (opens_desktop says so).
std::optional<int> run_desktop(const Launch&) {
  return std::nullopt;
}

}  // namespace orv::app
#endif
