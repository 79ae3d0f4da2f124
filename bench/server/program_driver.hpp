#pragma once
// What the whole-program phone benchmarks share: the build's program started headless on a data
// folder of their own with its local server up and a line of singers, its console commands over
// HTTP, WebSocket clients on a shared client runtime, console clients that change the line and
// time the answers, and the figures they report (percentiles; the program's processor time and
// memory come from its launcher).
#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <expected>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/console_program.hpp"
#include "catalog/generated_catalog.hpp"

const char* orvella_program();

namespace orv::bench::driver {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using orv::bench::ConsoleProgram;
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

// One console command over HTTP, waited for: the answer's "ok" value, or none.
inline std::optional<nlohmann::json> invoke(const ConsoleProgram& p, const std::string& command,
                                            const nlohmann::json& args) {
  auto v = p.call(command, args);
  if (!v.is_object() || !v.contains("ok")) {
    std::cerr << command << ": " << v.dump() << "\n";
    return std::nullopt;
  }
  return v["ok"];
}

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

// The program started on `home` for a night of phones: its local server up for them (at
// `phone_port`) and a line of `singers` singers, whose ids go into `book`.
struct Show {
  std::unique_ptr<ConsoleProgram> program;
  std::uint16_t phone_port = 0;
};

// The show, or why it could not be had.
inline std::expected<Show, std::string> start_show(const std::filesystem::path& home, int singers,
                                                   LineBook& book) {
  Show show;
  try {
    show.program = std::make_unique<ConsoleProgram>(home, "", program_path());
  } catch (const std::exception&) {
    return std::unexpected("the program did not start");
  }
  auto server = invoke(*show.program, "start_local_server", {{"port", 0}});
  if (!server) {
    show.program->terminate(10s);
    return std::unexpected("start_local_server failed");
  }
  show.phone_port = (*server)["port"].get<std::uint16_t>();
  for (int i = 0; i < singers; ++i) {
    auto id = invoke(*show.program, "add_singer", {{"name", "Singer " + std::to_string(i)}});
    if (id && id->is_string()) book.singers.push_back(id->get<std::string>());
  }
  return show;
}

// The client runtime that every phone and console socket runs on: four threads until stop().
class ClientRuntime {
 public:
  ClientRuntime() : guard_(net::make_work_guard(io)) {
    for (int i = 0; i < 4; ++i) threads_.emplace_back([this] { io.run(); });
  }
  ~ClientRuntime() { stop(); }
  ClientRuntime(const ClientRuntime&) = delete;
  ClientRuntime& operator=(const ClientRuntime&) = delete;

  // Lets the closes already posted go out, then ends the threads.
  void stop() {
    if (threads_.empty()) return;
    std::this_thread::sleep_for(300ms);
    guard_.reset();
    io.stop();
    for (auto& t : threads_) t.join();
    threads_.clear();
  }

  net::io_context io;

 private:
  net::executor_work_guard<net::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
};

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
