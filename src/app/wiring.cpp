#include "app/wiring.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <typeindex>
#include <utility>

#include "app/commands/command_table.hpp"
#include "app/states.hpp"
#include "core/bounded_wait.hpp"
#include "core/log.hpp"
#include "core/midi/midi_inputs.hpp"
#include "core/shell/process_control.hpp"
#include "core/shell/url_opener.hpp"
#include "core/shell/window_layer.hpp"

namespace orv::app {

namespace {

constexpr const char* kWiringLog = "orvella";

// How long the calls still running at the end of the show may take before it is saved.
constexpr std::chrono::milliseconds kLastCallsWait{5000};
// What the end of the process keeps, after the calls still running, for saving the show and the
// steps after it (core/bounded_wait.hpp).
constexpr std::chrono::milliseconds kKeptAfterTheCalls{1000};

// What the shell lends only when it has it (ShellStates), and the MIDI inputs, which only a
// shell with a MIDI source starts. The updater is lent too, but its commands take it as a pointer,
// which the check passes over.
const std::type_index kLentStates[] = {
    std::type_index(typeid(shell::WindowLayer)), std::type_index(typeid(shell::UrlOpener)),
    std::type_index(typeid(shell::ProcessControl)), std::type_index(typeid(midi::MidiInputs))};

}  // namespace

AppWiring::AppWiring(shell::Shell& shell, WiringOptions options)
    : shell_(shell),
      runtime_(options.runtime),
      dispatcher_(commands_, states_, runtime_, shell),
      midi_source_(std::move(options.shell.midi)) {
  if (options.commands) {
    options.commands(commands_);
    if (!commands_.refusals().empty()) {
      table_error_ =
          fmt::format("the command table is broken: {}", fmt::join(commands_.refusals(), "; "));
    }
  } else if (auto table = register_commands(commands_, {.resource_dir = options.resource_dir});
             !table) {
    table_error_ = std::move(table.error());
  }
  shell_.set_invoke_handler(dispatcher_.handler());
  ShellStates& lent = options.shell;
  if (lent.windows) states_.manage<shell::WindowLayer>(std::move(lent.windows));
  if (lent.url_opener) states_.manage<shell::UrlOpener>(std::move(lent.url_opener));
  if (lent.updater) states_.manage<shell::UpdateService>(std::move(lent.updater));
  if (lent.process) states_.manage<shell::ProcessControl>(std::move(lent.process));
}

AppWiring::~AppWiring() {
  stop();
}

std::expected<void, std::string> AppWiring::start(SetupOptions setup) {
  if (table_error_) return std::unexpected(*table_error_);
  if (midi_source_) {
    // Without a sequencer on this machine the list stays empty and the page shows no controller.
    midi_ = std::make_shared<midi::MidiInputs>(std::move(midi_source_), shell_);
    if (auto started = midi_->start(); !started) logf("midi", "{}", started.error());
    states_.manage<midi::MidiInputs>(midi_);
  }
  setup.events = &shell_;
  auto started = setup_app(states_, std::move(setup));
  if (!started) return std::unexpected(started.error());
  app_ = std::move(*started);
  // A state that a command takes and setup did not register stops start-up here, rather than
  // showing only when the command is first called.
  return check_command_states(commands_, states_, kLentStates);
}

std::expected<void, std::string> AppWiring::close_show() {
  if (app_) app_->begin_close();
  const std::chrono::milliseconds wait = within_exit_time(kLastCallsWait, kKeptAfterTheCalls);
  if (!dispatcher_.stop_taking_calls(wait)) {
    logf(kWiringLog, "commands still running after {} s; saving the show without them",
         std::chrono::duration<double>(wait).count());
  }
  if (!app_) return {};
  return app_->close_show();
}

void AppWiring::stop(const std::function<void()>& shell_stop) {
  if (stopped_) return;
  stopped_ = true;
  if (midi_) midi_->stop();
  if (shell_stop) shell_stop();
  runtime_.shutdown_within(kShutdownStepLimit);
  app_.reset();
}

}  // namespace orv::app
