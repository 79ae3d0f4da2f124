/*
 * Registers three commands that turn the answers of two shared shell services into command
 * results. The two that wait on the updater are tasks and call it inside `blocking`, while the
 * restart is immediate. A null updater is dealt with before anything is called on it.
 */
#include "app/commands/updates.hpp"

#include <fmt/format.h>

#include "app/command_context.hpp"
#include "core/shell/process_control.hpp"

namespace orv::app {

void register_update_commands(CommandRegistry& registry) {
  registry.task("check_for_update", "Update task failed: {}", {"updater"},
                [](CommandContext& c, shell::UpdateService* updater) -> Result {
                  if (updater == nullptr) return nullptr;
                  return c.blocking([&]() -> Result {
                    auto offer = updater->check();
                    if (!offer) return std::unexpected(offer.error());
                    // The result wraps an optional: a failed check is passed on as an error, while
                    // an empty offer gives the same null as having no updater.
                    if (!*offer) return nullptr;
                    nlohmann::ordered_json out;
                    out["version"] = (*offer)->version;
                    out["notes"] = (*offer)->notes;
                    return out;
                  });
                });

  registry.task("install_update", "Update task failed: {}", {"updater"},
                [](CommandContext& c, shell::UpdateService* updater) -> Result {
                  // Unlike the check, a missing updater is an error here, since null would read as
                  // a finished install.
                  if (updater == nullptr) return std::unexpected("no update is available");
                  return c.blocking([&]() -> Result {
                    if (auto done = updater->download_and_install(); !done)
                      return std::unexpected(done.error());
                    return nullptr;
                  });
                });

  registry.immediate("relaunch_app", {"process"},
                     [](CommandContext&, shell::ProcessControl& process) -> Result {
                       process.relaunch();
                       return nullptr;
                     });
}

}  // namespace orv::app
