#include "shell/system_url_opener.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <vector>

extern char** environ;

namespace orv::shell {

namespace {

constexpr std::chrono::milliseconds kReapInterval{100};

}  // namespace

std::expected<void, std::string> SystemUrlOpener::open(std::string_view url) {
  std::string program = program_;
  std::string address(url);
  std::vector<char*> argv = {program.data(), address.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The handler reads nothing from us; its chatter stays out of our standard output.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A process group of its own: a Ctrl+C meant for us does not reach the browser it starts.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);

  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::unexpected(std::error_code(rc, std::generic_category()).message());
  // The handler may run as long as the browser it starts, so the reaper looks now and then
  // rather than blocking, and can stop when the opener goes.
  reapers_.start([pid](std::stop_token stop) {
    for (;;) {
      int status = 0;
      const pid_t reaped = ::waitpid(pid, &status, WNOHANG);
      if (reaped == pid || (reaped < 0 && errno != EINTR)) return;
      if (!ThreadGroup::sleep_for(stop, kReapInterval)) return;
    }
  });
  return {};
}

}  // namespace orv::shell
