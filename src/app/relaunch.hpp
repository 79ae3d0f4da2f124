#pragma once
// The headless run's relaunch, asked for by the console: the process control that wakes the main
// thread for it, and the fresh run of the same program that replaces this one once the show is
// closed. The console's key and port travel to the new run, so the open pages reconnect to the
// same address; the key goes in the environment (seen only by this user) and the new process
// removes it from there at once.
#include <cstdint>
#include <optional>
#include <string>

#include "core/shell/process_control.hpp"
#include "shell/invoke_key.hpp"

namespace orv::app {

class HeadlessProcess final : public shell::ProcessControl {
 public:
  // Wakes the main thread, which closes the show and then relaunches.
  void relaunch() override;
};

// The console's key the run before this one left for it, if this run is a relaunch; taken out
// of the environment.
std::optional<shell::InvokeKey> take_relaunch_key();

// Replaces this process with a fresh run of the same program and arguments (the console on
// `port`, with `key`). Returns only when that fails, after saying so.
void exec_relaunch(int argc, const char* const* argv, std::uint16_t port, const std::string& key);

}  // namespace orv::app
