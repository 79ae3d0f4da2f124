#pragma once
// Runs the real program as a child process with its own data folder (XDG_DATA_HOME), for tests
// that talk to it over the headless console.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "orvella_exe.hpp"
#include "support/child_process.hpp"
#include "support/wait.hpp"

namespace orv::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline Child spawn_orvella(const std::vector<std::string>& args, const fs::path& data_home) {
  std::vector<std::string> argv{orvella_exe()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto child = spawn_child(argv, data_home);
  EXPECT_TRUE(child) << "cannot start " << orvella_exe();
  return child.value_or(Child{});
}

inline std::string read_all(int fd) {
  std::string text;
  char buf[4096];
  while (true) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20000) <= 0) break;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

// The exit code, or -1 when it did not exit normally within 20 seconds.
inline int wait_exit(pid_t pid) {
  int status = 0;
  if (wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 20s, 50ms))
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

// The console's address, read from the one line the program prints on stdout.
using Console = ConsoleAddress;

inline std::optional<Console> read_console_line(int fd) {
  const std::string line = read_line(fd);
  auto console = console_address(line);
  if (!console) ADD_FAILURE() << "printed: " << line;
  return console;
}

}  // namespace orv::testing
