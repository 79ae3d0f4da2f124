/*
 * Registers every history command on one registry by calling four registrars in turn; only the
 * lookup commands are given the clock.
 */
#include "app/commands/history.hpp"

#include "app/commands/history_parts.hpp"

namespace orv::app {

void register_history_commands(CommandRegistry& registry, const Clock& clock) {
  register_history_lookup_commands(registry, clock);
  register_history_analytics_commands(registry);
  register_history_import_commands(registry);
  register_history_export_commands(registry);
}

}  // namespace orv::app
