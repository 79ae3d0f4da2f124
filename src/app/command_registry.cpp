/*
 * Keeps the command table and finds commands by name. The three registering methods differ in the
 * kind and failure prefix they set; all go through add(), which stores a valid command or records
 * why it was refused and returns false. Lookup goes through lists grouped by name length.
 */
#include "app/command_registry.hpp"

#include <fmt/format.h>

#include <cstring>

#include "app/commands/command_effects.hpp"

namespace orv::app {

bool CommandRegistry::add(Command command) {
  const std::size_t n = command.name.size();
  std::string refusal;
  // An effect set by the caller is kept; the declared one only fills a gap, before the check below
  // refuses a command without any.
  if (!command.effect) command.effect = declared_effect(command.name);
  if (n == 0) {
    refusal = "a command is registered without a name";
  } else if (n > kMaxNameLength) {
    refusal = fmt::format("the command name \"{}\" is longer than {} bytes", command.name,
                          kMaxNameLength);
  } else if (!command.handler) {
    refusal = fmt::format("the command \"{}\" is registered without a handler", command.name);
  } else if (find(command.name) != nullptr) {
    refusal = fmt::format("the command \"{}\" is registered twice", command.name);
  } else if (!command.effect) {
    refusal = fmt::format(
        "the command \"{}\" does not say whether it changes the data a backup restore replaces",
        command.name);
  }
  if (!refusal.empty()) {
    refusals_.push_back(std::move(refusal));
    return false;
  }
  commands_.push_back(std::move(command));
  // The index is in range because longer names were refused above. The list keeps a pointer into
  // commands_, so that container must not move its elements as it grows.
  by_length_[n].push_back(&commands_.back());
  return true;
}

bool CommandRegistry::immediate(std::string name, Handler handler) {
  return add(Command{std::move(name), CommandKind::Immediate, {}, std::move(handler)});
}

bool CommandRegistry::task(std::string name, std::string failure_prefix, Handler handler) {
  return add(
      Command{std::move(name), CommandKind::Task, std::move(failure_prefix), std::move(handler)});
}

bool CommandRegistry::dispatcher(std::string name, Handler handler) {
  return add(Command{std::move(name), CommandKind::Dispatcher, {}, std::move(handler)});
}

const Command* CommandRegistry::find(std::string_view name) const noexcept {
  const std::size_t n = name.size();
  if (n == 0 || n > kMaxNameLength) return nullptr;
  for (const Command* c : by_length_[n]) {
    // Names in one list have equal length, so comparing n bytes compares them whole.
    if (std::memcmp(c->name.data(), name.data(), n) == 0) return c;
  }
  return nullptr;
}

}  // namespace orv::app
