#pragma once
// The single command dispatcher: matches a call's name against the command table and runs the
// command by its kind. Immediate and dispatcher commands run on the calling (delivering) thread
// before invoke returns; task commands are spawned on the runtime and answer later. Every
// matched call is answered exactly once, also when its handler throws.
//
// At the end of a run the dispatcher stops taking calls before the show is saved: a call that
// arrives after that is answered with `kShuttingDownText` and never run, so nothing the console
// confirms can miss the last save. For the same reason, from the moment a restore holds the
// session file until the restart, a command that changes the data the restore replaces
// (Effect::changes_data) is answered with `kShowHeldText` and never run.
#include <chrono>
#include <memory>

#include "app/command_registry.hpp"
#include "app/runtime.hpp"
#include "app/states.hpp"
#include "core/events.hpp"
#include "core/shell/shell.hpp"

namespace orv::app {

class CommandContext;

inline constexpr const char* kShuttingDownText =
    "Orvella is shutting down; the command was not run";
// The answer to a command that changes the data a restore replaces while the restore holds
// it: the show and the catalog it would change are replaced when Orvella restarts.
inline constexpr const char* kShowHeldText =
    "The show and the catalog can't be changed now: a backup restore replaces them when Orvella "
    "restarts";

// Whether a restore holds the data it replaces: from its start until the restart, unless it
// failed before anything was staged.
bool restore_holds_data(const States& states);

class Dispatcher {
 public:
  Dispatcher(const CommandRegistry& registry, States& states, Runtime& runtime, EventSink& events);

  // True when the name belongs to a command (answered now or later by a task). False when it
  // does not: the call is left untouched and unanswered for the shell to answer.
  bool invoke(shell::Call&& call);

  // invoke as the shell's handler. The dispatcher must outlive the shell's use of it.
  shell::InvokeHandler handler();

  // Answers every later call with kShuttingDownText, unrun, sets the stop flag, so that the
  // long work of the calls already running gives up, and waits at most `limit` for those calls
  // (task commands too) to answer. False when some still ran at the limit. Idempotent; must not
  // be called from a command.
  bool stop_taking_calls(std::chrono::milliseconds limit);

  struct Gate;  // the count of running calls and the closed door

 private:
  const CommandRegistry& registry_;
  States& states_;
  Runtime& runtime_;
  EventSink& events_;
  std::shared_ptr<Gate> gate_;
};

// Runs the context's command handler and answers its call: the result, the handler's error
// text, the family's text for a parameter that failed, or an error text when the handler threw.
void run_command(CommandContext& context);

}  // namespace orv::app
