#pragma once
// What a command handler works with: its arguments, the raw call, the calling window, the event
// sink, and the blocking pool, besides the states it takes as its parameters
// (handler_states.hpp). A handler receives its states first, then reads its arguments, and only
// then does its work:
//
//   registry.immediate("set_guest_tax", {"state"},
//                      [](CommandContext& c, LineShowState& show) -> Result {
//     auto percent = c.arg<std::uint8_t>("percent");
//     ...                                   // nothing above has changed anything
//     return nullptr;
//   });
//
//   registry.task("search_songs_cmd", "Catalog task failed: {}", {"state"},
//                 [](CommandContext& c, DbStateCell& db) -> Result {
//     auto query = c.arg<std::string>("query");
//     return c.blocking([&]() -> Result { ... });   // database work on the blocking pool
//   });
//
// Start-up refuses a table whose commands take a state it did not register
// (`check_command_states`). The first parameter that cannot be obtained ends the call with the
// family's text and the rest of the handler does not run: a missing state, `arg` and `opt`
// throw a CommandFailure, which the dispatcher answers.
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "app/command_args.hpp"
#include "app/command_registry.hpp"
#include "app/runtime.hpp"
#include "app/states.hpp"
#include "core/events.hpp"
#include "core/shell/call.hpp"
#include "core/stop_flag.hpp"

namespace orv::app {

// A parameter that could not be obtained. Deliberately not a std::exception, so a handler's own
// `catch (const std::exception&)` does not swallow it.
struct CommandFailure {
  std::string text;
};

// The family's texts.
std::string missing_key_text(std::string_view command, std::string_view key);
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view description);
std::string bytes_payload_text(std::string_view command, std::string_view key);
std::string unnamed_argument_text(std::string_view command);
// The answer to a handler that threw instead of answering.
std::string handler_failed_text(std::string_view command, std::string_view description);

class CommandContext {
 public:
  CommandContext(const Command& command, shell::Call call, States& states, Runtime& runtime,
                 EventSink& events, const StopFlag* stop = nullptr);

  std::string_view name() const { return command_.name; }
  const Command& command() const { return command_; }

  // A required argument: the body member `key` converted to T (with codec C).
  template <typename T, typename C = json::Codec<T>>
  T arg(std::string_view key) {
    const json::Value& v = required_member(key);
    auto r = decode_arg<T, C>(v, call_.body.document().text());
    if (!r) fail(invalid_args_text(key, name(), r.error()));
    return std::move(*r);
  }

  // An optional argument: none when the member is absent or null.
  template <typename T, typename C = json::Codec<T>>
  std::optional<T> opt(std::string_view key) {
    const json::Value* v = optional_member(key);
    if (v == nullptr || v->is_null()) return std::nullopt;
    auto r = decode_arg<T, C>(*v, call_.body.document().text());
    if (!r) fail(invalid_args_text(key, name(), r.error()));
    return std::move(*r);
  }

  // The raw call: its body (raw bytes or JSON) and its headers. Never fails.
  const shell::Call& raw() const { return call_; }
  // The label of the calling window.
  std::string_view window() const { return call_.window; }
  EventSink& events() { return events_; }
  Runtime& runtime() { return runtime_; }
  // The program's stop (core/stop_flag.hpp), for long work to look at; null when no dispatcher
  // can stop this call.
  const StopFlag* stop_flag() const { return stop_; }

  // Runs `fn` on the blocking pool and waits for it. When `fn` throws, or the runtime drops it
  // unrun at shutdown, the outcome is the command's failure prefix with the description. A
  // Result-returning `fn` gives a Result; any other R gives std::expected<R, std::string>.
  // Do not call it from inside blocking work: the pool would wait on itself.
  template <typename F>
  auto blocking(F&& fn) {
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>) {
      auto failure = run_blocking([&] { fn(); });
      if (failure) return std::expected<void, std::string>(std::unexpect, std::move(*failure));
      return std::expected<void, std::string>();
    } else {
      using Out =
          std::conditional_t<std::is_same_v<R, Result>, Result, std::expected<R, std::string>>;
      std::optional<R> out;
      auto failure = run_blocking([&] { out.emplace(fn()); });
      if (failure || !out) return Out(std::unexpect, failure ? std::move(*failure) : std::string());
      return Out(std::move(*out));
    }
  }

  // The failure text of blocking work, from the command's prefix.
  std::string task_failure_text(std::string_view description) const;

  shell::Reply& reply() { return call_.reply; }

 private:
  friend struct detail::StateAccess;  // hands the handler the states it takes

  [[noreturn]] void fail(std::string text) const;
  const json::Value& required_member(std::string_view key) const;
  const json::Value* optional_member(std::string_view key) const;
  // Runs `work` on the blocking pool and waits; none on success, else the failure text.
  std::optional<std::string> run_blocking(std::move_only_function<void()> work);

  const Command& command_;
  shell::Call call_;
  States& states_;
  Runtime& runtime_;
  EventSink& events_;
  const StopFlag* stop_ = nullptr;
};

}  // namespace orv::app
