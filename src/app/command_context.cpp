/*
 * Words the dispatcher's error texts, looks up a call's arguments and runs a handler's blocking
 * work. The member lookups end a call by throwing CommandFailure through fail(), so the code after
 * them needs no error path. run_blocking hands a BlockingJob to the runtime and sleeps until the
 * BlockingOutcome they share is done; the job marks it done either by running or by being
 * destroyed unrun.
 */
#include "app/command_context.hpp"

#include <fmt/format.h>

#include <condition_variable>
#include <mutex>

#include "core/log.hpp"

namespace orv::app {

std::string missing_key_text(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view description) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, description);
}

std::string bytes_payload_text(std::string_view command, std::string_view key) {
  return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                     command, key);
}

std::string unnamed_argument_text(std::string_view command) {
  return fmt::format("command {} has an argument with no name with a non-optional value", command);
}

std::string handler_failed_text(std::string_view command, std::string_view description) {
  return fmt::format("Command {} failed: {}", command, description);
}

namespace detail {

void refuse_unmanaged_state(std::string_view key, std::string_view command) {
  throw CommandFailure{state_not_managed_text(key, command)};
}

}  // namespace detail

CommandContext::CommandContext(const Command& command, shell::Call call, States& states,
                               Runtime& runtime, EventSink& events, const StopFlag* stop)
    : command_(command),
      call_(std::move(call)),
      states_(states),
      runtime_(runtime),
      events_(events),
      stop_(stop) {}

void CommandContext::fail(std::string text) const {
  throw CommandFailure{std::move(text)};
}

// A member that is present but null is returned like any other, and the codec decides whether T
// accepts it.
const json::Value& CommandContext::required_member(std::string_view key) const {
  if (key.empty()) fail(unnamed_argument_text(name()));
  if (call_.body.is_raw()) fail(bytes_payload_text(name(), key));
  // A body that is not an object has no members: every required key is missing.
  const json::Value* v = call_.body.json().find(key);
  if (v == nullptr) fail(missing_key_text(name(), key));
  return *v;
}

// An empty key counts as an absent argument, even with a raw body. With a named key a raw body
// fails the call although the argument is optional.
const json::Value* CommandContext::optional_member(std::string_view key) const {
  if (key.empty()) return nullptr;
  if (call_.body.is_raw()) fail(bytes_payload_text(name(), key));
  return call_.body.json().find(key);
}

std::string CommandContext::task_failure_text(std::string_view description) const {
  if (command_.failure_prefix.empty()) return handler_failed_text(name(), description);
  // The prefix is a format string known only at run time: "Catalog task failed: {}" with "disk
  // full" gives "Catalog task failed: disk full". If fmt rejects it, the description is appended
  // to the prefix as it stands.
  try {
    return fmt::format(fmt::runtime(command_.failure_prefix), description);
  } catch (const fmt::format_error&) {
    return command_.failure_prefix + std::string(description);
  }
}

namespace {

// The outcome of one piece of blocking work, shared by the waiting task and the pool thread.
struct BlockingOutcome {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  std::optional<std::string> failure;  // the description, when the work did not complete

  void finish(std::optional<std::string> f) {
    std::lock_guard<std::mutex> g(mutex);
    // The first outcome stands; a later call changes nothing.
    if (done) return;
    failure = std::move(f);
    done = true;
    cv.notify_all();
  }
};

// Runs the work once; destroyed unrun (the runtime is shutting down), it reports a cancellation.
class BlockingJob {
 public:
  BlockingJob(std::move_only_function<void()> work, std::shared_ptr<BlockingOutcome> outcome)
      : work_(std::move(work)), outcome_(std::move(outcome)) {}
  // A copy would report a second outcome for the same work, so the job is held through a
  // unique_ptr and only that pointer moves.
  BlockingJob(const BlockingJob&) = delete;
  BlockingJob& operator=(const BlockingJob&) = delete;
  ~BlockingJob() {
    if (outcome_) outcome_->finish(std::string("task was cancelled"));
  }

  void run() {
    std::optional<std::string> failure;
    try {
      work_();
    } catch (const std::exception& e) {
      // CommandFailure is not a std::exception, so it needs its own catch below to keep its text.
      failure = e.what();
    } catch (const CommandFailure& f) {
      failure = f.text;
    } catch (...) {
      failure = "unknown exception";
    }
    // The work refers to variables on the waiting caller's stack. It is destroyed before finish()
    // wakes that caller, which may then return and end their life.
    work_ = nullptr;
    // Empties outcome_ so that the destructor does not report a cancellation after a run.
    std::exchange(outcome_, nullptr)->finish(std::move(failure));
  }

 private:
  std::move_only_function<void()> work_;
  std::shared_ptr<BlockingOutcome> outcome_;
};

}  // namespace

std::optional<std::string> CommandContext::run_blocking(std::move_only_function<void()> work) {
  // Shared because the caller can wake and return while the pool thread is still leaving finish();
  // the last holder frees the mutex and the condition variable.
  auto outcome = std::make_shared<BlockingOutcome>();
  runtime_.spawn_blocking(
      [job = std::make_unique<BlockingJob>(std::move(work), outcome)]() mutable { job->run(); });
  std::unique_lock<std::mutex> g(outcome->mutex);
  // Testing `done` also covers work that finished before this wait began, when the notification
  // has already passed.
  outcome->cv.wait(g, [&] { return outcome->done; });
  const auto& failure = outcome->failure;
  if (!failure) return std::nullopt;
  orv::logf("dispatcher", "blocking work of command {} failed: {}", name(), *failure);
  return task_failure_text(*failure);
}

}  // namespace orv::app
