#include "app/dispatcher.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>

#include "app/command_context.hpp"
#include "core/log.hpp"
#include "core/stop_flag.hpp"
#include "show/session_file.hpp"

namespace orv::app {

// Counts the calls that run and closes the door on new ones. Shared with the task commands in
// flight, which may answer after the dispatcher has stopped waiting for them.
struct Dispatcher::Gate {
  std::mutex mutex;
  std::condition_variable idle;
  bool closed = false;
  int running = 0;
  StopFlag stop{false};

  // False once closed; otherwise the call counts as running until leave().
  bool enter() {
    std::lock_guard g(mutex);
    if (closed) return false;
    ++running;
    return true;
  }
  void leave() {
    std::lock_guard g(mutex);
    if (--running == 0) idle.notify_all();
  }
};

namespace {

// Leaves the gate when the call's work ends, run or dropped unrun by the runtime.
struct Running {
  std::shared_ptr<Dispatcher::Gate> gate;
  explicit Running(std::shared_ptr<Dispatcher::Gate> g) : gate(std::move(g)) {}
  Running(Running&& other) noexcept = default;
  Running& operator=(Running&&) = delete;
  ~Running() {
    if (gate) gate->leave();
  }
};

}  // namespace

Dispatcher::Dispatcher(const CommandRegistry& registry, States& states, Runtime& runtime,
                       EventSink& events)
    : registry_(registry),
      states_(states),
      runtime_(runtime),
      events_(events),
      gate_(std::make_shared<Gate>()) {}

bool Dispatcher::invoke(shell::Call&& call) {
  const Command* command = registry_.find(call.name);
  if (command == nullptr) return false;
  if (command->effect != Effect::leaves_data && restore_holds_data(states_)) {
    call.reply.error(kShowHeldText);
    return true;
  }
  if (!gate_->enter()) {
    call.reply.error(kShuttingDownText);
    return true;
  }
  Running running(gate_);
  auto context = std::make_unique<CommandContext>(*command, std::move(call), states_, runtime_,
                                                  events_, &gate_->stop);
  if (command->kind == CommandKind::Task) {
    // Nothing keeps the task's handle: the task owns the call and answers it when done.
    runtime_.spawn([context = std::move(context), running = std::move(running)]() mutable {
      run_command(*context);
    });
  } else {
    run_command(*context);
  }
  return true;
}

bool restore_holds_data(const States& states) {
  const show::SessionFile* session = states.try_get<show::SessionFile>();
  return session != nullptr && session->writes_suspended();
}

bool Dispatcher::stop_taking_calls(std::chrono::milliseconds limit) {
  std::unique_lock g(gate_->mutex);
  gate_->closed = true;
  gate_->stop.store(true);
  return gate_->idle.wait_for(g, limit, [&] { return gate_->running == 0; });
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
