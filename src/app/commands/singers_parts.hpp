#pragma once
// The registrars behind `register_singer_commands`, one per group of commands, and the small
// helpers their handlers share.
#include <expected>
#include <string>
#include <string_view>

#include "app/command_registry.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"

namespace orv::app {

void register_singer_edit_commands(CommandRegistry& registry, const Clock& clock);
void register_claim_commands(CommandRegistry& registry);
void register_merge_commands(CommandRegistry& registry);
void register_line_view_commands(CommandRegistry& registry);
void register_line_policy_commands(CommandRegistry& registry);
void register_line_extras_commands(CommandRegistry& registry);
void register_line_request_commands(CommandRegistry& registry);
void register_line_analytics_commands(CommandRegistry& registry, const Clock& clock);
void register_line_completion_commands(CommandRegistry& registry);
void register_show_config_commands(CommandRegistry& registry);

// An id argument as a UUID, or `prefix` followed by the parser's description of the fault
// ("Invalid singer_id: " and the like).
std::expected<Uuid, std::string> parse_id_arg(std::string_view text, std::string_view prefix);

}  // namespace orv::app
