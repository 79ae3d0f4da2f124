#pragma once
// Runs the real program as a child process with its own data folder (XDG_DATA_HOME), for tests
// that talk to it over the headless console.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "orvella_exe.hpp"
#include "support/wait.hpp"

extern char** environ;

namespace orv::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Child {
  pid_t pid = -1;
  int out = -1;  // read end of its stdout
  int err = -1;  // read end of its stderr
};

inline Child spawn_orvella(const std::vector<std::string>& args, const fs::path& data_home) {
  int out[2], err[2];
  EXPECT_EQ(::pipe(out), 0);
  EXPECT_EQ(::pipe(err), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, err[0]);

  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view v = *e;
    if (!v.starts_with("XDG_DATA_HOME=")) env_text.emplace_back(v);
  }
  env_text.push_back("XDG_DATA_HOME=" + data_home.string());
  std::vector<char*> env;
  for (auto& s : env_text) env.push_back(s.data());
  env.push_back(nullptr);

  std::vector<std::string> argv_text{orvella_exe()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_text) argv.push_back(s.data());
  argv.push_back(nullptr);

  Child c;
  EXPECT_EQ(posix_spawn(&c.pid, orvella_exe(), &actions, nullptr, argv.data(), env.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  c.out = out[0];
  c.err = err[0];
  return c;
}

// Reads from `fd` until a newline, end of file, or 60 seconds without progress (a sanitizer build
// on a busy machine can take over 20 seconds to start).
inline std::string read_line(int fd) {
  std::string line;
  char ch;
  while (true) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 60000) <= 0) break;
    if (::read(fd, &ch, 1) != 1 || ch == '\n') break;
    line.push_back(ch);
  }
  return line;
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
struct Console {
  std::uint16_t port = 0;
  std::string key;
};

inline std::optional<Console> read_console_line(int fd) {
  const std::string line = read_line(fd);
  std::smatch m;
  static const std::regex form(
      R"(Operator console: http://127\.0\.0\.1:(\d+)/\?key=([A-Za-z0-9_%.~-]+))");
  if (!std::regex_match(line, m, form)) {
    ADD_FAILURE() << "printed: " << line;
    return std::nullopt;
  }
  return Console{static_cast<std::uint16_t>(std::stoi(m[1])), m[2]};
}

}  // namespace orv::testing
