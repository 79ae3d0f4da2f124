#pragma once
// The table of commands the interface can call: each with its exact name, how it runs, for
// task commands the text that answers a failure of its blocking work, and what it does to the
// data a backup restore replaces.
#include <array>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/handler_states.hpp"

namespace orv::app {

class CommandContext;

// What a command answers: a JSON value (null for "nothing") or an error text.
using Result = std::expected<nlohmann::ordered_json, std::string>;
using Handler = std::function<Result(CommandContext&)>;

enum class CommandKind {
  Immediate,   // runs to completion on the thread that delivered the call
  Task,        // runs on the runtime's workers and answers later
  Dispatcher,  // answered by the dispatcher itself on the delivering thread
};

// What a command does to the data a backup restore replaces at the next start: the catalog
// database and the show the session file keeps.
enum class Effect {
  leaves_data,   // reads them, or works only on what lives while the program runs
  changes_data,  // changes them: refused while a staged restore waits for the restart
};

struct Command {
  std::string name;
  CommandKind kind = CommandKind::Immediate;
  // For task commands: "Catalog task failed: {}" and the like, "{}" taking the description of a
  // failed or cancelled piece of blocking work. Empty for commands without blocking work.
  std::string failure_prefix;
  Handler handler;
  // None: the program's declaration for the name (declared_effect, commands/command_effects).
  std::optional<Effect> effect;
  // The shared states the handler takes (handler_states.hpp); start-up checks them once it has
  // registered its states.
  StateNeeds states;
};

// `command` with `handler`, which takes states (handler_states.hpp) named by `keys`, one per
// state: its handler obtains them and calls `handler` with them, and its `states` declares them.
template <std::size_t N, typename F>
Command with_states(Command command, const std::string_view (&keys)[N], F handler) {
  using Taken = detail::HandlerStatesOf<F>;
  static_assert(N == Taken::kKeys, "one key for each state the handler takes");
  std::vector<std::string> names(std::begin(keys), std::end(keys));
  command.states = Taken::declare(names.data());
  command.handler = [handler = std::move(handler),
                     names = std::move(names)](auto& c) mutable -> Result {
    return Taken::call(handler, c, names.data());
  };
  return command;
}

class CommandRegistry {
 public:
  static constexpr std::size_t kMaxNameLength = 64;

  // Each returns false, and registers nothing, for an empty or over-long name, a name already
  // taken, a missing handler, or a command whose effect is neither given nor declared for its
  // name; the refusal is kept (refusals()) so that start-up can stop on it.
  bool add(Command command);
  // For a handler that takes no state.
  bool immediate(std::string name, Handler handler);
  bool task(std::string name, std::string failure_prefix, Handler handler);
  bool dispatcher(std::string name, Handler handler);
  // For a handler that takes states (handler_states.hpp): `keys` names them, one per state.
  template <std::size_t N, typename F>
  bool immediate(std::string name, const std::string_view (&keys)[N], F handler) {
    return add(
        with_states(Command{std::move(name), CommandKind::Immediate}, keys, std::move(handler)));
  }
  template <std::size_t N, typename F>
  bool task(std::string name, std::string failure_prefix, const std::string_view (&keys)[N],
            F handler) {
    return add(with_states(Command{std::move(name), CommandKind::Task, std::move(failure_prefix)},
                           keys, std::move(handler)));
  }
  template <std::size_t N, typename F>
  bool dispatcher(std::string name, const std::string_view (&keys)[N], F handler) {
    return add(
        with_states(Command{std::move(name), CommandKind::Dispatcher}, keys, std::move(handler)));
  }

  // Exact, case-sensitive match: one jump on the length, then byte comparisons among the names
  // of that length. Allocates nothing.
  const Command* find(std::string_view name) const noexcept;
  std::size_t size() const { return commands_.size(); }
  // Every registered command, in the order of registration.
  const std::deque<Command>& commands() const noexcept { return commands_; }

  // Why registrations were refused, in order: "the command \"x\" is registered twice" and the like.
  const std::vector<std::string>& refusals() const noexcept { return refusals_; }

 private:
  std::deque<Command> commands_;  // stable addresses for by_length_
  std::array<std::vector<const Command*>, kMaxNameLength + 1> by_length_{};
  std::vector<std::string> refusals_;
};

}  // namespace orv::app
