#include "app/headless_run.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/exit_status.hpp"
#include "app/launch.hpp"
#include "app/relaunch.hpp"
#include "app/stop_signals.hpp"
#include "app/video_scheme.hpp"
#include "app/wiring.hpp"
#include "core/bounded_wait.hpp"
#include "core/log.hpp"
#include "core/url.hpp"
#include "shell/bridge.hpp"
#include "shell/headless_windows.hpp"
#include "shell/invoke_key.hpp"

namespace orv::app {

namespace {

constexpr std::string_view kLog = "orvella";

}  // namespace

int run_headless(Launch& launch) {
  // Nothing to bring forward without windows; the later launch still ends after telling us.
  if (launch.primary) {
    launch.primary->set_activate_handler([](shell::Activation) {
      orv::log_line(kLog, "another launch asked for the console; it keeps running here");
    });
  }

  std::optional<shell::InvokeKey> key = take_relaunch_key();
  try {
    if (!key) key.emplace(shell::InvokeKey::generate());
  } catch (const std::exception& e) {
    orv::logf(kLog, "cannot draw the invocation key: {}", e.what());
    return 1;
  }

  shell::BridgeOptions bridge_options;
  bridge_options.port = launch.options.port;
  bridge_options.ui_dir = launch.ui_dir;
  shell::Bridge bridge(*key, bridge_options);
  auto windows = std::make_shared<shell::HeadlessWindows>(bridge);
  bridge.set_page_presence_handler([windows](const std::string& label, bool connected) {
    windows->page_presence(label, connected);
  });
  WiringOptions wiring_options;
  wiring_options.shell = common_shell_states(launch);
  wiring_options.shell.windows = windows;
  wiring_options.shell.process = std::make_shared<HeadlessProcess>();
  wiring_options.resource_dir = launch.ui_dir;
  AppWiring wiring(bridge, std::move(wiring_options));
  if (const auto& broken = wiring.table_error()) {
    orv::logf(kLog, "cannot start: {}", *broken);
    return 1;
  }

  // Every state is registered before the console takes its first call.
  if (auto started = wiring.start(setup_options(launch)); !started) {
    orv::logf(kLog, "Failed to setup app: {}", started.error());
    return 101;
  }
  bridge.set_media_handler(video_scheme_handler(wiring.app()->states().audio));

  auto port = bridge.start();
  if (!port) {
    orv::logf(kLog, "cannot serve the operator console on {}", port.error());
    return 1;
  }

  std::string line = fmt::format("Operator console: http://127.0.0.1:{}/?key={}\n", *port,
                                 orv::percent_encode(key->str()));
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);

  const StopCause stop = wait_for_stop();
  const bool relaunching = stop == StopCause::relaunch;
  if (relaunching) {
    orv::log_line(kLog, "relaunch asked for; closing the show first");
  } else {
    orv::logf(kLog, "{} received; shutting down",
              stop == StopCause::interrupt ? "SIGINT" : "SIGTERM");
    // The whole end is bounded from here: a command or a step that does not finish in time is
    // left behind, and the program still ends within kExitLimit.
    orv::start_exit_clock();
  }

  const bool saved = wiring.close_show().has_value();
  // Every step that waits for a thread is bounded (core/bounded_wait.hpp): a thread stuck in a
  // read holds the exit for kShutdownStepLimit at most (what is left of kExitLimit after a stop
  // signal), and stderr names it.
  wiring.stop([&bridge] {
    orv::finish_within("The operator console", orv::kShutdownStepLimit,
                       [&bridge] { bridge.stop(); });
  });
  if (relaunching) {
    launch.primary.reset();  // the next run takes the single-instance lock
    release_stop_signals();
    exec_relaunch(launch.argc, launch.argv, *port, key->str());
    return 1;
  }
  return end_without_unwinding_if_left_behind(saved ? 0 : kShowNotSavedExit);
}

}  // namespace orv::app
