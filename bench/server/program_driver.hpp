#pragma once
// What the whole-program phone benchmarks share: the build's program started headless on a data
// folder of their own, its console commands over HTTP, WebSocket clients on a shared client
// runtime, console clients that change the line and time the answers, and the figures they
// report (percentiles, the program's processor time and memory).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "catalog/generated_catalog.hpp"

extern char** environ;
const char* orvella_program();

namespace orv::bench::driver {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

inline int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::atoi(v) : fallback;
}

// Writes the program's catalog into the data folder under `home`: the songs given, imported and
// grouped as after a scan. False when the catalog cannot be made.
inline bool write_catalog(const std::filesystem::path& home,
                          const std::vector<orv::catalog::ScannedSong>& songs) {
  const auto data = home / "com.orvella.host";
  std::filesystem::create_directories(data);
  auto db = orv::bench::open(data / "karaoke_catalog.db");
  if (!orv::catalog::init_catalog_db(db)) return false;
  orv::bench::bulk_import(db, songs);
  return orv::catalog::add_new_manufacturer_codes(db) && orv::catalog::regroup_all_versions(db);
}

inline std::string program_path() {
  if (const char* v = std::getenv("ORVELLA_BENCH_EXE"); v != nullptr && *v != '\0') return v;
  return orvella_program();
}

// The processor time the process has used, user and system, in seconds.
inline double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

inline long rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

struct Program {
  pid_t pid = -1;
  std::uint16_t console_port = 0;
  std::string key;  // as printed (percent-encoded)
};

// Starts the program headless on `home` and reads the console's address from its first line.
inline std::optional<Program> start_program(const std::filesystem::path& home) {
  int out[2];
  if (::pipe(out) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view v = *e;
    if (!v.starts_with("XDG_DATA_HOME=") && !v.starts_with("DISPLAY=") &&
        !v.starts_with("WAYLAND_DISPLAY="))
      env_text.emplace_back(v);
  }
  env_text.push_back("XDG_DATA_HOME=" + home.string());
  std::vector<char*> env;
  for (auto& s : env_text) env.push_back(s.data());
  env.push_back(nullptr);
  const std::string exe = program_path();
  std::vector<std::string> argv_text{exe, "--headless", "--console-port", "0"};
  std::vector<char*> argv;
  for (auto& s : argv_text) argv.push_back(s.data());
  argv.push_back(nullptr);
  Program p;
  const int rc = posix_spawn(&p.pid, exe.c_str(), &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) return std::nullopt;
  std::string line;
  char ch;
  while (::read(out[0], &ch, 1) == 1 && ch != '\n') line.push_back(ch);
  ::close(out[0]);
  static const std::regex form(
      R"(Operator console: http://127\.0\.0\.1:(\d+)/\?key=([A-Za-z0-9_%.~-]+))");
  std::smatch m;
  if (!std::regex_match(line, m, form)) return std::nullopt;
  p.console_port = static_cast<std::uint16_t>(std::stoi(m[1]));
  p.key = m[2];
  return p;
}

inline void stop_program(const Program& p) {
  ::kill(p.pid, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    if (::waitpid(p.pid, nullptr, WNOHANG) == p.pid) return;
    std::this_thread::sleep_for(50ms);
  }
  ::kill(p.pid, SIGKILL);
  ::waitpid(p.pid, nullptr, 0);
}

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

// One console command over HTTP, waited for: the answer's "ok" value, or none.
inline std::optional<nlohmann::json> invoke(const Program& p, const std::string& command,
                                            const nlohmann::json& args) {
  net::io_context io;
  beast::tcp_stream stream(io);
  stream.expires_after(30s);
  beast::error_code ec;
  stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), p.console_port), ec);
  if (ec) return std::nullopt;
  http::request<http::string_body> req(http::verb::post, "/invoke/" + command, 11);
  req.set(http::field::host, "127.0.0.1:" + std::to_string(p.console_port));
  req.set("X-Invoke-Key", percent_decoded(p.key));
  req.set(http::field::content_type, "application/json");
  req.body() = args.dump();
  req.prepare_payload();
  http::write(stream, req, ec);
  if (ec) return std::nullopt;
  beast::flat_buffer buf;
  http::response<http::string_body> res;
  http::read(stream, buf, res, ec);
  if (ec) return std::nullopt;
  auto v = nlohmann::json::parse(res.body(), nullptr, false);
  if (!v.is_object() || !v.contains("ok")) {
    std::cerr << command << ": " << res.body() << "\n";
    return std::nullopt;
  }
  return v["ok"];
}

// A WebSocket client on the shared client runtime: reads every frame, writes in order.
class Socket : public std::enable_shared_from_this<Socket> {
 public:
  explicit Socket(net::io_context& io) : ws_(net::make_strand(io)) {}
  virtual ~Socket() = default;

  bool open(std::uint16_t port, const std::string& target) {
    beast::error_code ec;
    beast::get_lowest_layer(ws_).connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port),
                                         ec);
    if (ec) return false;
    ws_.read_message_max(64u << 20);
    ws_.handshake("127.0.0.1:" + std::to_string(port), target, ec);
    if (ec) return false;
    net::post(ws_.get_executor(), [self = shared_from_this()] { self->read(); });
    return true;
  }
  void send(std::string text) {
    net::post(ws_.get_executor(), [self = shared_from_this(), text = std::move(text)]() mutable {
      self->out_.push_back(std::move(text));
      if (self->out_.size() == 1) self->write();
    });
  }
  void close() {
    net::post(ws_.get_executor(), [self = shared_from_this()] {
      beast::error_code ec;
      beast::get_lowest_layer(self->ws_).socket().close(ec);
    });
  }
  std::atomic<std::uint64_t> frames{0};
  std::atomic<std::uint64_t> bytes{0};

 protected:
  virtual void on_frame(std::string_view) {}
  websocket::stream<beast::tcp_stream> ws_;

 private:
  void read() {
    ws_.async_read(buf_, [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      if (ec) return;
      ++self->frames;
      self->bytes += n;
      const auto data = self->buf_.cdata();
      self->on_frame(std::string_view(static_cast<const char*>(data.data()), data.size()));
      self->buf_.consume(self->buf_.size());
      self->read();
    });
  }
  void write() {
    ws_.text(true);
    ws_.async_write(net::buffer(out_.front()),
                    [self = shared_from_this()](beast::error_code ec, std::size_t) {
                      if (ec) return;
                      self->out_.pop_front();
                      if (!self->out_.empty()) self->write();
                    });
  }
  beast::flat_buffer buf_;
  std::deque<std::string> out_;
};

// The line as the consoles know it, and their answer times by command.
struct LineBook {
  std::mutex mutex;
  std::vector<std::string> singers;
  std::minstd_rand rng{7};
  std::uint64_t next_name = 0;
  std::vector<double> add_ms;
  std::vector<double> change_ms;
  std::uint64_t errors = 0;
};

// A console client that changes the line and times each answer.
class Console final : public Socket {
 public:
  Console(net::io_context& io, LineBook& book, bool moves_only)
      : Socket(io), book_(book), moves_only_(moves_only) {}

  // Sends the next change; with `chained`, each answer sends the one after it until stop().
  void change(bool chained = false) {
    if (chained) chained_ = true;
    if (stopping_) return;
    std::string cmd;
    nlohmann::json args;
    {
      std::lock_guard lock(book_.mutex);
      const auto pick = moves_only_ ? 1u : book_.rng() % 3;
      if (book_.singers.empty() || pick == 0) {
        cmd = "add_singer";
        args = {{"name", "Walk-in " + std::to_string(book_.next_name++)}};
      } else {
        const auto at = book_.rng() % book_.singers.size();
        if (pick == 1) {
          cmd = "move_singer";
          args = {{"singerId", book_.singers[at]}, {"toSlot", book_.rng() % book_.singers.size()}};
        } else {
          cmd = "delete_singer";
          args = {{"singerId", book_.singers[at]}};
          book_.singers.erase(book_.singers.begin() + static_cast<std::ptrdiff_t>(at));
        }
      }
    }
    std::uint64_t id = 0;
    {
      std::lock_guard lock(mutex_);
      id = next_id_++;
      asked_.emplace(id, Asked{cmd, Clock::now()});
    }
    send(nlohmann::json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump());
  }
  void stop() { stopping_ = true; }
  bool idle() {
    std::lock_guard lock(mutex_);
    return asked_.empty();
  }

 private:
  struct Asked {
    std::string cmd;
    Clock::time_point at;
  };
  void on_frame(std::string_view f) override {
    auto v = nlohmann::json::parse(f, nullptr, false);
    if (!v.is_object() || !v.contains("id") || !v["id"].is_number_unsigned()) return;
    Asked asked;
    {
      std::lock_guard lock(mutex_);
      auto it = asked_.find(v["id"].get<std::uint64_t>());
      if (it == asked_.end()) return;
      asked = std::move(it->second);
      asked_.erase(it);
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - asked.at).count();
    {
      std::lock_guard lock(book_.mutex);
      book_.change_ms.push_back(ms);
      if (!v.contains("ok")) {
        ++book_.errors;
      } else if (asked.cmd == "add_singer") {
        book_.add_ms.push_back(ms);
        if (v["ok"].is_string()) book_.singers.push_back(v["ok"].get<std::string>());
      }
    }
    if (chained_) change();
  }

  LineBook& book_;
  const bool moves_only_;
  std::atomic<bool> chained_{false};
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::uint64_t next_id_ = 0;
  std::map<std::uint64_t, Asked> asked_;
};

inline double percentile(std::vector<double> ms, double q) {
  if (ms.empty()) return -1.0;
  std::sort(ms.begin(), ms.end());
  return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))];
}

}  // namespace orv::bench::driver
