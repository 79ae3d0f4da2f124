#pragma once
// The show report commands: the printable page and the CSV of one night, one gig, one gig's
// night or the whole history, saved where the operator chose.
#include "app/command_registry.hpp"

namespace orv::app {

void register_report_commands(CommandRegistry& registry);

}  // namespace orv::app
