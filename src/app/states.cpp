/*
 * Keeps one type-erased pointer per type behind a reader-writer lock, and checks a command table
 * against that map so that a gap shows up before a command runs into it.
 */
#include "app/states.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "app/command_registry.hpp"

namespace orv::app {

bool States::put(std::type_index type, std::shared_ptr<void> value) {
  std::unique_lock<std::shared_mutex> g(mutex_);
  // try_emplace leaves an existing entry untouched, so raw pointers already handed out by try_get
  // stay valid; a refused value is released with the parameter.
  return states_.try_emplace(type, std::move(value)).second;
}

std::shared_ptr<void> States::find(std::type_index type) const {
  std::shared_lock<std::shared_mutex> g(mutex_);
  auto it = states_.find(type);
  // The handle is copied while the shared lock is held, so the caller can use it after the lock is
  // gone.
  return it == states_.end() ? nullptr : it->second;
}

std::expected<void, std::string> check_command_states(const CommandRegistry& commands,
                                                      const States& states,
                                                      std::span<const std::type_index> lent) {
  std::vector<std::string> missing;
  for (const Command& c : commands.commands()) {
    for (const StateNeed& need : c.states) {
      // Optional and lent needs are skipped before the lookup, so their absence is never reported.
      if (need.optional || std::ranges::find(lent, need.type) != lent.end()) continue;
      if (!states.contains(need.type)) {
        // Gaps are collected instead of stopping at the first: two commands lacking the same state
        // give two entries, joined by "; " in one error.
        missing.push_back(
            fmt::format("the command `{}` takes the state `{}` (field `{}`), which "
                        "start-up did not register",
                        c.name, need.type_name, need.key));
      }
    }
  }
  if (missing.empty()) return {};
  return std::unexpected(fmt::format("the command table is broken: {}", fmt::join(missing, "; ")));
}

std::string state_not_managed_text(std::string_view key, std::string_view command) {
  return fmt::format(
      "state not managed for field `{}` on command `{}`. Register the state with "
      "`States::manage` before this command is used.",
      key, command);
}

}  // namespace orv::app
