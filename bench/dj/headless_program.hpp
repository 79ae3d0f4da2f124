#pragma once
// The real program for the DJ benchmarks: build/orvella (or ORV_ORVELLA) started headless on a
// data folder of its own, on the null output device when the machine has no sound card, and
// driven as the interface drives it: commands over HTTP, events over the console's WebSocket.
// It can be pinned to some CPUs (`taskset -c`), and reports its own processor time and peak
// memory from /proc.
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
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "dj_test_audio.hpp"
#include "shell/test_client.hpp"

extern char** environ;

namespace orv::dj::bench {

inline std::filesystem::path program_path() {
  if (const char* given = std::getenv("ORV_ORVELLA")) return given;
  return std::filesystem::canonical("/proc/self/exe").parent_path().parent_path().parent_path() /
         "orvella";
}

class HeadlessProgram {
 public:
  // `cpus`: a CPU list for `taskset -c` ("0,1"), or empty to run wherever the system puts it.
  explicit HeadlessProgram(const std::string& cpus) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e)
      if (!std::string_view(*e).starts_with("XDG_DATA_HOME=")) env_text.emplace_back(*e);
    env_text.push_back("XDG_DATA_HOME=" + data_.path().string());
    std::vector<char*> env;
    for (auto& s : env_text) env.push_back(s.data());
    env.push_back(nullptr);
    std::vector<std::string> args;
    if (!cpus.empty()) args = {"taskset", "-c", cpus};
    args.push_back(program_path().string());
    for (const char* a : {"--headless", "--console-port", "0"}) args.emplace_back(a);
    std::vector<char*> argv;
    for (auto& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    // taskset pins and then becomes the program, so the pid is the program's.
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), env.data()) != 0)
      throw std::runtime_error("cannot start " + args.front());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string line;
    char ch;
    while (::read(out[0], &ch, 1) == 1 && ch != '\n') line.push_back(ch);
    ::close(out[0]);
    std::smatch m;
    static const std::regex form(R"(Operator console: http://127\.0\.0\.1:(\d+)/\?key=(\S+))");
    if (!std::regex_match(line, m, form)) throw std::runtime_error("printed: " + line);
    port_ = static_cast<std::uint16_t>(std::stoi(m[1]));
    key_ = percent_decoded(m[2]);
  }
  ~HeadlessProgram() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  HeadlessProgram(const HeadlessProgram&) = delete;
  HeadlessProgram& operator=(const HeadlessProgram&) = delete;

  std::uint16_t port() const { return port_; }
  const std::string& key() const { return key_; }
  const std::filesystem::path& data_folder() const { return data_.path(); }

  // {"ok": ...} or {"error": "..."}.
  nlohmann::json call(const std::string& command, const nlohmann::json& args = {}) {
    auto r = orv::testing::invoke(port_, command, args.is_null() ? "{}" : args.dump(), key_);
    return nlohmann::json::parse(r.body, nullptr, false);
  }

  // The console's event socket, as the main window opens it.
  std::unique_ptr<orv::testing::WsClient> open_events() {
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

  // The program's resident memory now and at its peak, in MiB.
  double resident_mib() const { return status_kib("VmRSS:") / 1024.0; }
  double peak_resident_mib() const { return status_kib("VmHWM:") / 1024.0; }

  // The seconds from SIGTERM to the exit; the program is killed after `limit`.
  double terminate(std::chrono::seconds limit = std::chrono::seconds(60)) {
    using Clock = std::chrono::steady_clock;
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
  double status_kib(const std::string& field) const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(in, line))
      if (line.starts_with(field)) return std::stod(line.substr(field.size()));
    return 0.0;
  }

  dj::testing::TempDir data_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  std::string key_;
};

// A benchmark's setting from the environment, or `fallback`.
inline std::string bench_setting(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : fallback;
}

}  // namespace orv::dj::bench
