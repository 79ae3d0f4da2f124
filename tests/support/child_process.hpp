#pragma once
// A program started as a child process on a data folder of its own (XDG_DATA_HOME), its stdout
// and stderr read through pipes, and the console address that the headless program prints as its
// first line. The tests and the benchmarks that run the real program start it through here.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace orv::testing {

struct Child {
  pid_t pid = -1;
  int out = -1;  // read end of its stdout
  int err = -1;  // read end of its stderr (-1 when it goes to /dev/null)
};

struct ChildOptions {
  bool discard_stderr = false;
  // Variables left out of the child's environment (XDG_DATA_HOME is always replaced).
  std::vector<std::string> unset_env;
};

// Starts `argv` (argv[0] looked up on PATH when it names no folder) with XDG_DATA_HOME at
// `data_home`; none when it cannot be started.
inline std::optional<Child> spawn_child(const std::vector<std::string>& argv,
                                        const std::filesystem::path& data_home,
                                        const ChildOptions& options = {}) {
  int out[2], err[2] = {-1, -1};
  if (::pipe(out) != 0) return std::nullopt;
  if (!options.discard_stderr && ::pipe(err) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return std::nullopt;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  if (options.discard_stderr) {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, err[0]);
  }

  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view v = *e;
    const std::string_view name = v.substr(0, v.find('='));
    bool dropped = name == "XDG_DATA_HOME";
    for (const auto& unset : options.unset_env) dropped = dropped || name == unset;
    if (!dropped) env_text.emplace_back(v);
  }
  env_text.push_back("XDG_DATA_HOME=" + data_home.string());
  std::vector<char*> env;
  for (auto& s : env_text) env.push_back(s.data());
  env.push_back(nullptr);

  std::vector<std::string> argv_text = argv;
  std::vector<char*> args;
  for (auto& s : argv_text) args.push_back(s.data());
  args.push_back(nullptr);

  Child c;
  const int rc = posix_spawnp(&c.pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (err[1] >= 0) ::close(err[1]);
  if (rc != 0) {
    ::close(out[0]);
    if (err[0] >= 0) ::close(err[0]);
    return std::nullopt;
  }
  c.out = out[0];
  c.err = err[0];
  return c;
}

// Reads from `fd` until a newline, end of file, or `quiet` without progress (a sanitizer build on
// a busy machine can take over 20 seconds to start).
inline std::string read_line(int fd, std::chrono::milliseconds quiet = std::chrono::seconds(60)) {
  std::string line;
  char ch;
  while (true) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0) break;
    if (::read(fd, &ch, 1) != 1 || ch == '\n') break;
    line.push_back(ch);
  }
  return line;
}

// Where the headless program serves its console.
struct ConsoleAddress {
  std::uint16_t port = 0;
  std::string key;  // as printed: percent-encoded, as it goes into the address's query
};

// The address in the program's "Operator console: ..." line; none for any other line.
inline std::optional<ConsoleAddress> console_address(const std::string& line) {
  static const std::regex form(
      R"(Operator console: http://127\.0\.0\.1:(\d+)/\?key=([A-Za-z0-9_%.~-]+))");
  std::smatch m;
  if (!std::regex_match(line, m, form)) return std::nullopt;
  return ConsoleAddress{static_cast<std::uint16_t>(std::stoi(m[1])), m[2]};
}

// The key as the X-Invoke-Key header carries it.
inline std::string percent_decoded(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace orv::testing
