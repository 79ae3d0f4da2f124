#pragma once
// The real program for the whole-program benchmarks: build/orvella (or ORV_ORVELLA) started
// headless, through the tests' launcher, on a data folder the benchmark chose or on one of its own
// (HeadlessProgram), driven over its console as the interface drives it (commands over HTTP,
// events over the console's WebSocket). It knows when it was started, so the time to its console
// line is measured from the spawn; it can be pinned to some CPUs (`taskset -c`), and reports its
// own processor time and memory from /proc.
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "shell/test_client.hpp"
#include "support/bytes_read.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace orv::bench {

using Clock = std::chrono::steady_clock;

inline std::filesystem::path orvella_path() {
  if (const char* given = std::getenv("ORV_ORVELLA")) return given;
  return std::filesystem::canonical("/proc/self/exe").parent_path().parent_path().parent_path() /
         "orvella";
}

class ConsoleProgram {
 public:
  // Starts `program` with XDG_DATA_HOME at `home` and waits for its console line. `cpus`: a CPU
  // list for `taskset -c` ("0,1"), or empty to run wherever the system puts it.
  explicit ConsoleProgram(const std::filesystem::path& home, const std::string& cpus = "",
                          const std::filesystem::path& program = orvella_path()) {
    std::vector<std::string> args;
    if (!cpus.empty()) args = {"taskset", "-c", cpus};
    for (std::string a : {program.string(), std::string("--headless"),
                          std::string("--console-port"), std::string("0")})
      args.push_back(std::move(a));
    started_ = Clock::now();
    // taskset pins and then becomes the program, so the pid is the program's.
    const auto child = orv::testing::spawn_child(
        args, home, {.discard_stderr = true, .unset_env = {"DISPLAY", "WAYLAND_DISPLAY"}});
    if (!child) throw std::runtime_error("cannot start " + args.front());
    pid_ = child->pid;
    const std::string line = orv::testing::read_line(child->out);
    console_line_ = Clock::now();
    ::close(child->out);
    const auto console = orv::testing::console_address(line);
    if (!console) {
      kill_now();
      throw std::runtime_error("the program printed: " + line);
    }
    port_ = console->port;
    printed_key_ = console->key;
    key_ = orv::testing::percent_decoded(console->key);
  }
  ~ConsoleProgram() { kill_now(); }
  ConsoleProgram(const ConsoleProgram&) = delete;
  ConsoleProgram& operator=(const ConsoleProgram&) = delete;

  pid_t pid() const { return pid_; }
  std::uint16_t port() const { return port_; }
  const std::string& key() const { return key_; }
  // The console's event socket's address, as the main window opens it.
  std::string events_target() const { return "/ipc?key=" + printed_key_; }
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
    return orv::testing::http_request(port_, orv::testing::http::verb::get, "/?key=" + printed_key_)
        .status;
  }

  // The console's event socket, as the main window opens it.
  std::unique_ptr<orv::testing::WsClient> open_events() const {
    return std::make_unique<orv::testing::WsClient>(port_, events_target());
  }

  // The program's processor time so far (user and system), in seconds; -1 when it cannot be read.
  double cpu_seconds() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    const auto name_end = text.rfind(')');
    if (name_end == std::string::npos) return -1.0;
    std::istringstream fields(text.substr(name_end + 2));
    std::string f;
    double ticks = 0.0;
    for (int i = 3; i <= 15 && fields >> f; ++i)
      if (i == 14 || i == 15) ticks += std::stod(f);
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }

  // What the program has read so far from files and sockets (rchar), in bytes.
  std::uint64_t bytes_read() const { return orv::testing::bytes_read_by(pid_); }

  // The program's resident memory now and at its peak, in KiB (-1 when it cannot be read) and MiB.
  long resident_kib() const { return status_kib("VmRSS:"); }
  double resident_mib() const { return static_cast<double>(status_kib("VmRSS:")) / 1024.0; }
  double peak_resident_mib() const { return static_cast<double>(status_kib("VmHWM:")) / 1024.0; }

  // Ends the program with SIGTERM, as the operator's machine does (SIGKILL after `limit`), and
  // returns the seconds from SIGTERM to its exit.
  double terminate(std::chrono::seconds limit = std::chrono::seconds(60)) {
    if (pid_ <= 0) return 0.0;
    const auto sent = Clock::now();
    ::kill(pid_, SIGTERM);
    if (!exits_within(limit)) ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return std::chrono::duration<double>(Clock::now() - sent).count();
  }

 private:
  // Waits for the exit without reaping the program: its pidfd turns readable the moment it ends
  // (without one, it looks every millisecond).
  bool exits_within(std::chrono::seconds limit) const {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (fd >= 0) {
      pollfd p{fd, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(limit.count() * 1000));
      ::close(fd);
      return ready > 0;
    }
    for (const auto until = Clock::now() + limit; Clock::now() < until; ::usleep(1000)) {
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
          info.si_pid == pid_)
        return true;
    }
    return false;
  }
  void kill_now() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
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
  std::string key_;          // as the X-Invoke-Key header carries it
  std::string printed_key_;  // as the console's address carries it
  Clock::time_point started_, console_line_;
};

namespace detail {
// The data folder, made before the program that is started on it and removed after it.
struct DataFolder {
  orv::testing::TempDir data{"orv-bench-program"};
};
}  // namespace detail

// The program on a data folder of its own.
class HeadlessProgram : private detail::DataFolder, public ConsoleProgram {
 public:
  // `cpus`: a CPU list for `taskset -c` ("0,1"), or empty to run wherever the system puts it.
  explicit HeadlessProgram(const std::string& cpus = "") : ConsoleProgram(data.path(), cpus) {}

  const std::filesystem::path& data_folder() const { return data.path(); }
};

}  // namespace orv::bench
