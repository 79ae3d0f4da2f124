#pragma once
// The stem service's commands. The queue's three are immediate: nb_queue_add, nb_queue_list,
// nb_queue_remove. The rest are task commands that make one request each: sign-in and the
// account gateway (nb_cloud_login, nb_cloud_call), and the pass-through of tracks, account, jobs,
// review, render, stems and the direct upload.
#include "app/command_registry.hpp"
#include "core/time.hpp"

namespace orv::app {

// `clock` gives the queue items' ids their time part.
void register_stems_queue_commands(CommandRegistry& registry,
                                   const Clock& clock = SystemClock::instance());
void register_stems_account_commands(CommandRegistry& registry);
void register_stems_job_commands(CommandRegistry& registry);

inline void register_stems_commands(CommandRegistry& registry) {
  register_stems_queue_commands(registry);
  register_stems_account_commands(registry);
  register_stems_job_commands(registry);
}

}  // namespace orv::app
