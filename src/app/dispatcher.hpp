#pragma once
// The single command dispatcher: matches a call's name against the command table and runs the
// command by its kind. Immediate and dispatcher commands run on the calling (delivering) thread
// before invoke returns; task commands are spawned on the runtime and answer later. Every
// matched call is answered exactly once, also when its handler throws.
#include "app/command_registry.hpp"
#include "app/runtime.hpp"
#include "app/states.hpp"
#include "core/events.hpp"
#include "core/shell/shell.hpp"

namespace orv::app {

class CommandContext;

class Dispatcher {
 public:
  Dispatcher(const CommandRegistry& registry, States& states, Runtime& runtime, EventSink& events);

  // True when the name belongs to a command (answered now or later by a task). False when it
  // does not: the call is left untouched and unanswered for the shell to answer.
  bool invoke(shell::Call&& call);

  // invoke as the shell's handler. The dispatcher must outlive the shell's use of it.
  shell::InvokeHandler handler();

 private:
  const CommandRegistry& registry_;
  States& states_;
  Runtime& runtime_;
  EventSink& events_;
};

// Runs the context's command handler and answers its call: the result, the handler's error
// text, the family's text for a parameter that failed, or an error text when the handler threw.
void run_command(CommandContext& context);

}  // namespace orv::app
