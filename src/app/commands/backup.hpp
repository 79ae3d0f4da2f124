#pragma once
// The backup commands: a backup by hand, the interface's scheduled backup with retention,
// inspecting a backup folder and staging its restore for the next start, and the pre-show
// checklist.
#include "app/command_registry.hpp"
#include "core/time.hpp"

namespace orv::app {

// `clock` names the backup folders and must outlive the registry.
void register_backup_commands(CommandRegistry& registry,
                              const Clock& clock = SystemClock::instance());
void register_preshow_commands(CommandRegistry& registry);

}  // namespace orv::app
