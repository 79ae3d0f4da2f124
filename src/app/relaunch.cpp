/*
 * Hands the console key to a fresh run of the program through the environment: exec_relaunch sets
 * it just before execv, and take_relaunch_key reads and clears it in the new process.
 */
#include "app/relaunch.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "app/command_line.hpp"
#include "app/stop_signals.hpp"
#include "core/log.hpp"
#include "shell/single_instance.hpp"

namespace orv::app {

namespace {

constexpr std::string_view kLog = "orvella";

constexpr const char* kRelaunchKeyEnv = "ORVELLA_RELAUNCH_CONSOLE_KEY";

}  // namespace

void HeadlessProcess::relaunch() {
  if (!request_relaunch()) orv::log_line(kLog, "cannot relaunch: the stop pipe is not open");
}

std::optional<shell::InvokeKey> take_relaunch_key() {
  const char* v = std::getenv(kRelaunchKeyEnv);
  if (v == nullptr || *v == '\0') return std::nullopt;
  // Copied before unsetenv, since v points into the environment.
  shell::InvokeKey key{std::string(v)};
  unsetenv(kRelaunchKeyEnv);
  return key;
}

void exec_relaunch(int argc, const char* const* argv, std::uint16_t port, const std::string& key) {
  std::vector<std::string> args = relaunch_command_line(argc, argv, port);
  std::vector<char*> arg_ptrs;
  // The pointers refer to the strings in args, which must stay unchanged until execv; execv also
  // needs the closing null.
  for (auto& a : args) arg_ptrs.push_back(a.data());
  arg_ptrs.push_back(nullptr);
  setenv(shell::kRelaunchEnv, "1", 1);
  setenv(kRelaunchKeyEnv, key.c_str(), 1);
  execv("/proc/self/exe", arg_ptrs.data());
  // Reached only when execv fails, as success replaces the process.
  orv::logf(kLog, "cannot relaunch: {}", std::error_code(errno, std::generic_category()).message());
  unsetenv(kRelaunchKeyEnv);
}

}  // namespace orv::app
