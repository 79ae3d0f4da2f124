#pragma once
// The real program for the whole-program benchmarks: build/orvella (or ORV_ORVELLA) started
// headless on a data folder the benchmark chose, driven over its console as the interface drives
// it. It knows when it was started, so the time to its console line is measured from the spawn.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "shell/test_client.hpp"

extern char** environ;

namespace orv::bench {

using Clock = std::chrono::steady_clock;

inline std::filesystem::path orvella_path() {
  if (const char* given = std::getenv("ORV_ORVELLA")) return given;
  return std::filesystem::canonical("/proc/self/exe").parent_path().parent_path().parent_path() /
         "orvella";
}

class ConsoleProgram {
 public:
  // Starts the program with XDG_DATA_HOME at `home` and waits for its console line.
  explicit ConsoleProgram(const std::filesystem::path& home) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view v = *e;
      if (!v.starts_with("XDG_DATA_HOME=") && !v.starts_with("DISPLAY=") &&
          !v.starts_with("WAYLAND_DISPLAY="))
        env_text.emplace_back(v);
    }
    env_text.push_back("XDG_DATA_HOME=" + home.string());
    std::vector<char*> env;
    for (auto& s : env_text) env.push_back(s.data());
    env.push_back(nullptr);
    std::vector<std::string> args{orvella_path().string(), "--headless", "--console-port", "0"};
    std::vector<char*> argv;
    for (auto& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    started_ = Clock::now();
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
      ::close(out[0]);
      throw std::runtime_error("cannot start " + args.front());
    }
    std::string line;
    char ch;
    while (::read(out[0], &ch, 1) == 1 && ch != '\n') line.push_back(ch);
    console_line_ = Clock::now();
    ::close(out[0]);
    static const std::regex form(R"(Operator console: http://127\.0\.0\.1:(\d+)/\?key=(\S+))");
    std::smatch m;
    if (!std::regex_match(line, m, form)) {
      kill_now();
      throw std::runtime_error("the program printed: " + line);
    }
    port_ = static_cast<std::uint16_t>(std::stoi(m[1]));
    key_ = percent_decoded(m[2]);
  }
  ~ConsoleProgram() { kill_now(); }
  ConsoleProgram(const ConsoleProgram&) = delete;
  ConsoleProgram& operator=(const ConsoleProgram&) = delete;

  std::uint16_t port() const { return port_; }
  Clock::time_point started() const { return started_; }
  Clock::time_point console_line() const { return console_line_; }

  // {"ok": ...} or {"error": "..."}; null when the console did not answer.
  nlohmann::json call(const std::string& command, const nlohmann::json& args = {}) const {
    try {
      auto r = orv::testing::invoke(port_, command, args.is_null() ? "{}" : args.dump(), key_);
      return nlohmann::json::parse(r.body, nullptr, false);
    } catch (const std::exception&) {
      return nullptr;
    }
  }

  // The page the console's address serves.
  int get_page() const {
    return orv::testing::http_request(port_, orv::testing::http::verb::get, "/?key=" + key_).status;
  }

  // The program's resident memory now, in KiB.
  long resident_kib() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(in, line))
      if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    return -1;
  }

  // Ends the program with SIGTERM, as the operator's machine does (SIGKILL after a minute).
  void terminate() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    const auto sent = Clock::now();
    while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
      if (Clock::now() - sent > std::chrono::seconds(60)) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        break;
      }
      ::usleep(2000);
    }
    pid_ = -1;
  }

 private:
  void kill_now() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  static std::string percent_decoded(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '%' && i + 2 < s.size()) {
        out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
        i += 2;
      } else {
        out.push_back(s[i]);
      }
    }
    return out;
  }

  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  std::string key_;
  Clock::time_point started_, console_line_;
};

}  // namespace orv::bench
