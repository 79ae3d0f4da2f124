#include "app/dispatcher.hpp"

#include <memory>

#include "app/command_context.hpp"
#include "core/log.hpp"

namespace orv::app {

Dispatcher::Dispatcher(const CommandRegistry& registry, States& states, Runtime& runtime,
                       EventSink& events)
    : registry_(registry), states_(states), runtime_(runtime), events_(events) {}

bool Dispatcher::invoke(shell::Call&& call) {
  const Command* command = registry_.find(call.name);
  if (command == nullptr) return false;
  auto context =
      std::make_unique<CommandContext>(*command, std::move(call), states_, runtime_, events_);
  if (command->kind == CommandKind::Task) {
    // Nothing keeps the task's handle: the task owns the call and answers it when done.
    runtime_.spawn([context = std::move(context)]() mutable { run_command(*context); });
  } else {
    run_command(*context);
  }
  return true;
}

shell::InvokeHandler Dispatcher::handler() {
  return [this](shell::Call&& call) { return invoke(std::move(call)); };
}

void run_command(CommandContext& context) {
  const auto name = context.name();
  try {
    Result result = context.command().handler(context);
    if (result) {
      context.reply().ok(std::move(*result));
    } else {
      context.reply().error(std::move(result.error()));
    }
  } catch (const CommandFailure& failure) {
    context.reply().error(failure.text);
  } catch (const std::exception& e) {
    orv::logf("dispatcher", "command {} threw: {}", name, e.what());
    context.reply().error(handler_failed_text(name, e.what()));
  } catch (...) {
    orv::logf("dispatcher", "command {} threw an unknown exception", name);
    context.reply().error(handler_failed_text(name, "unknown exception"));
  }
}

}  // namespace orv::app
