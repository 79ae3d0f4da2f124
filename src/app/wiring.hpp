#pragma once
// One run of the application, wired the same way whichever shell delivers its calls (the desktop
// windows or the browser bridge): the async runtime, the registry of shared states, the command
// table and the dispatcher over the shell; the states the shell lends (its windows, the URL
// opener, the updater, the process control); the MIDI inputs; and the running application the
// setup routine leaves.
//
//   AppWiring wiring(shell, std::move(options));   // the shell's states are registered here
//   wiring.start(setup);     // on the thread that delivers commands, before the first call
//   ...                      // the shell runs
//   wiring.close_show();     // calls stop, the show is saved
//   wiring.stop();           // MIDI, the runtime and the application's threads end
//
// What stays with the shell is how it runs: the invocation key, its event loop or the stop
// signals, bringing a window forward for a later launch, the video scheme and the exit status.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/command_registry.hpp"
#include "app/dispatcher.hpp"
#include "app/runtime.hpp"
#include "app/setup.hpp"
#include "app/states.hpp"
#include "core/midi/midi_inputs.hpp"
#include "core/shell/shell.hpp"
namespace orv::shell {
class ProcessControl;
class UpdateService;
class UrlOpener;
class WindowLayer;
}  // namespace orv::shell

namespace orv::app {

// What the shell lends the application, registered as shared states before any call. A state
// left empty is not registered, and the commands that take it say so.
struct ShellStates {
  std::shared_ptr<shell::WindowLayer> windows;
  std::shared_ptr<shell::UrlOpener> url_opener;
  std::shared_ptr<shell::UpdateService> updater;
  // Restarts the program for the relaunch command. The browser bridge's console needs it; the
  // desktop's pages restart through the desktop shell itself and leave it empty.
  std::shared_ptr<shell::ProcessControl> process;
  // The system's MIDI inputs, started with the application; none: no controller is listed.
  std::unique_ptr<midi::MidiInputSource> midi;
};

struct WiringOptions {
  Runtime::Options runtime;
  // Fills the command table; by default with every command (`register_commands`).
  std::function<void(CommandRegistry&)> commands;
  // The default table's resource folder, where the local server finds the singers' web app.
  std::optional<std::filesystem::path> resource_dir;
  ShellStates shell;
};

class AppWiring {
 public:
  // Registers the commands and the shell's states, and hands the dispatcher to the shell.
  AppWiring(shell::Shell& shell, WiringOptions options);
  ~AppWiring();  // stops, as stop() does
  AppWiring(const AppWiring&) = delete;
  AppWiring& operator=(const AppWiring&) = delete;

  // Why the command table cannot serve (a name registered twice, ...), when it cannot: the
  // program must not start then. Start answers it too.
  const std::optional<std::string>& table_error() const { return table_error_; }

  // Starts the MIDI inputs and runs the setup routine with the shell as its event sink, so that
  // every state is registered before the shell delivers its first call. The error is the setup
  // routine's; call once.
  std::expected<void, std::string> start(SetupOptions setup);

  // Ends the show: calls from now on are answered "shutting down", those still running get a
  // few seconds to finish, so every change the console confirmed is in the saved show, and then
  // the show is saved. The error is the text of a last save that failed (the changes since the
  // save before are lost). Before a successful start only the calls are stopped.
  std::expected<void, std::string> close_show();

  // Stops the MIDI inputs, then runs `shell_stop` (what the shell must end before the runtime),
  // then shuts the runtime down and ends the running application, whose threads stop and
  // report no more. Only the first call does anything.
  void stop(const std::function<void()>& shell_stop = {});

  Runtime& runtime() { return runtime_; }
  States& states() { return states_; }
  CommandRegistry& commands() { return commands_; }
  Dispatcher& dispatcher() { return dispatcher_; }
  // The running application; null before start and after stop.
  RunningApp* app() { return app_.get(); }

 private:
  shell::Shell& shell_;
  Runtime runtime_;
  States states_;
  CommandRegistry commands_;
  Dispatcher dispatcher_;
  std::unique_ptr<midi::MidiInputSource> midi_source_;
  std::shared_ptr<midi::MidiInputs> midi_;
  std::unique_ptr<RunningApp> app_;
  std::optional<std::string> table_error_;
  bool stopped_ = false;
};

}  // namespace orv::app
