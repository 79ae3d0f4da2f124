#pragma once
// The real program for the whole-program benchmarks: build/orvella (or ORV_ORVELLA) started
// headless on a data folder the benchmark chose, driven over its console as the interface drives
// it (commands over HTTP, events over the console's WebSocket). It knows when it was started, so
// the time to its console line is measured from the spawn; it can be pinned to some CPUs
// (`taskset -c`), and reports its own processor time and memory from /proc.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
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
  // Starts the program with XDG_DATA_HOME at `home` and waits for its console line. `cpus`: a CPU
  // list for `taskset -c` ("0,1"), or empty to run wherever the system puts it.
  explicit ConsoleProgram(const std::filesystem::path& home, const std::string& cpus = "") {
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
    std::vector<std::string> args;
    if (!cpus.empty()) args = {"taskset", "-c", cpus};
    for (std::string a : {orvella_path().string(), std::string("--headless"),
                          std::string("--console-port"), std::string("0")})
      args.push_back(std::move(a));
    std::vector<char*> argv;
    for (auto& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    started_ = Clock::now();
    // taskset pins and then becomes the program, so the pid is the program's.
    const int rc = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), env.data());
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

  pid_t pid() const { return pid_; }
  std::uint16_t port() const { return port_; }
  const std::string& key() const { return key_; }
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

  // The console's event socket, as the main window opens it.
  std::unique_ptr<orv::testing::WsClient> open_events() const {
    return std::make_unique<orv::testing::WsClient>(port_, "/ipc?key=" + key_);
  }

  // The program's processor time so far (user and system), in seconds.
  double cpu_seconds() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string f;
    double ticks = 0.0;
    for (int i = 3; i <= 15 && fields >> f; ++i)
      if (i == 14 || i == 15) ticks += std::stod(f);
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }

  // What the program has read so far from files and sockets (rchar), in bytes.
  std::uint64_t bytes_read() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/io");
    std::string key;
    std::uint64_t value = 0;
    while (in >> key >> value)
      if (key == "rchar:") return value;
    return 0;
  }

  // The program's resident memory now and at its peak, in KiB (-1 when it cannot be read) and MiB.
  long resident_kib() const { return status_kib("VmRSS:"); }
  double resident_mib() const { return static_cast<double>(status_kib("VmRSS:")) / 1024.0; }
  double peak_resident_mib() const { return static_cast<double>(status_kib("VmHWM:")) / 1024.0; }

  // Ends the program with SIGTERM, as the operator's machine does (SIGKILL after `limit`), and
  // returns the seconds it took.
  double terminate(std::chrono::seconds limit = std::chrono::seconds(60)) {
    if (pid_ <= 0) return 0.0;
    const auto sent = Clock::now();
    ::kill(pid_, SIGTERM);
    while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
      if (Clock::now() - sent > limit) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        break;
      }
      ::usleep(2000);
    }
    pid_ = -1;
    return std::chrono::duration<double>(Clock::now() - sent).count();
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

  long status_kib(const std::string& field) const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(in, line))
      if (line.starts_with(field)) return std::stol(line.substr(field.size()));
    return -1;
  }

  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  std::string key_;
  Clock::time_point started_, console_line_;
};

}  // namespace orv::bench
