// A busy night against the real program: `orvella --headless` runs in a child process on a data
// folder holding the generated 100,000-song catalog, with its local server started from the
// console. 300 phones join over real WebSockets on loopback and browse the catalog (each asks for
// a page, waits for it, and asks again after one to three seconds), while 16 console clients
// change the line over the console's /ipc socket, in one of three ways:
//   moves        a singer moved to another place of a 100-singer line, 20 times a second;
//   changes      singers added (each a visit written to the catalog), moved and removed, at the
//                rate the second argument gives (20 and 200 times a second);
//   flat_out     the same changes, each console sending its next one as soon as the last is
//                answered.
// Reported: the phones' answer times (median and 99th percentile), the requests left unanswered
// (none within 5 s), the consoles' own answer times for `add_singer` and for every change, the
// changes made per second, and the program's memory at rest (the phones joined and a few
// searches made), at its peak during the load and 10 s after the load ended, and the processor
// time the program spent per second of load.
//
// The program is the build's own; ORVELLA_BENCH_EXE names
// another one, ORVELLA_BENCH_SECONDS the length of the load (default 30), ORVELLA_BENCH_PHONES
// the number of phones (default 300).
#include <benchmark/benchmark.h>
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

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::atoi(v) : fallback;
}

std::string program_path() {
  if (const char* v = std::getenv("ORVELLA_BENCH_EXE"); v != nullptr && *v != '\0') return v;
  return orvella_program();
}

// The processor time the process has used, user and system, in seconds.
double cpu_seconds(pid_t pid) {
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

long rss_kib(pid_t pid) {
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
std::optional<Program> start_program(const std::filesystem::path& home) {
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

void stop_program(const Program& p) {
  ::kill(p.pid, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    if (::waitpid(p.pid, nullptr, WNOHANG) == p.pid) return;
    std::this_thread::sleep_for(50ms);
  }
  ::kill(p.pid, SIGKILL);
  ::waitpid(p.pid, nullptr, 0);
}

std::string percent_decoded(std::string_view s) {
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
std::optional<nlohmann::json> invoke(const Program& p, const std::string& command,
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

struct Results {
  std::mutex mutex;
  std::vector<double> answer_ms;
  std::atomic<std::uint64_t> sent{0};
  std::atomic<std::uint64_t> unanswered{0};
};

constexpr const char* kWords[] = {"love",  "night", "heart", "fire",  "rain", "dance",
                                  "baby",  "home",  "glass", "road",  "girl", "dream",
                                  "marla", "orrin", "neon",  "kings", "blue", "sweet"};

// A phone's own random sequence, its first draws as spread as its later ones: a minimal-standard
// generator seeded with the phone's number gave every phone nearly the same first delay, so all
// of them asked within the same few milliseconds.
std::mt19937 phone_rng(int index) {
  std::seed_seq seed{index};
  return std::mt19937(seed);
}

// A phone: joins under its own name, then browses in a loop until told to stop.
class Phone final : public Socket {
 public:
  Phone(net::io_context& io, int index, Results& results)
      : Socket(io),
        index_(index),
        results_(results),
        timer_(ws_.get_executor()),
        rng_(phone_rng(index)) {}

  void join() {
    send(nlohmann::json{{"type", "connect_to_show"},
                        {"name", "Phone " + std::to_string(index_)},
                        {"device_id", "bench-device-" + std::to_string(index_)}}
             .dump());
  }
  bool joined() const { return joined_; }
  void start() {
    net::post(ws_.get_executor(),
              [self = std::static_pointer_cast<Phone>(shared_from_this())] { self->think(); });
  }
  void stop() { stopping_ = true; }
  // One request, with no further ones after its answer.
  void ask_once() {
    net::post(ws_.get_executor(), [self = std::static_pointer_cast<Phone>(shared_from_this())] {
      self->once_ = true;
      self->ask();
    });
  }
  bool idle() const { return !waiting_; }
  std::atomic<std::uint64_t> line_frames{0};
  std::atomic<std::uint64_t> foreign_pages{0};
  std::atomic<std::uint64_t> other_frames{0};

 private:
  void on_frame(std::string_view f) override {
    if (!joined_ && f.find("\"type\":\"show_connected\"") != std::string_view::npos) joined_ = true;
    if (f.starts_with(R"({"type":"rotation_update")")) ++line_frames;
    if (!f.starts_with(R"({"type":"library_results","request_id":")")) {
      if (!f.starts_with(R"({"type":"rotation_update")")) ++other_frames;
      return;
    }
    const std::string needle = "\"request_id\":\"" + request_id_ + "\"";
    if (!waiting_ || f.find(needle) == std::string_view::npos) {
      ++foreign_pages;  // another phone's answer, or one that came too late
      return;
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - sent_at_).count();
    {
      std::lock_guard lock(results_.mutex);
      results_.answer_ms.push_back(ms);
    }
    waiting_ = false;
    if (once_) {
      once_ = false;
      return;
    }
    think();
  }

  void think() {
    if (stopping_) return;
    timer_.expires_after(
        std::chrono::milliseconds(std::uniform_int_distribution<int>(1000, 3000)(rng_)));
    timer_.async_wait(
        [self = std::static_pointer_cast<Phone>(shared_from_this())](beast::error_code ec) {
          if (!ec) self->ask();
        });
  }

  void ask() {
    if (stopping_) return;
    request_id_ = "p" + std::to_string(index_) + "-" + std::to_string(asked_++);
    const char* word =
        kWords[std::uniform_int_distribution<std::size_t>(0, std::size(kWords) - 1)(rng_)];
    waiting_ = true;
    sent_at_ = Clock::now();
    ++results_.sent;
    send(nlohmann::json{{"type", "browse_library"},
                        {"query", word},
                        {"page", 1},
                        {"page_size", 20},
                        {"request_id", request_id_}}
             .dump());
    // No answer within 5 s counts as unanswered; the phone then asks again.
    timer_.expires_after(5s);
    const std::string asked = request_id_;
    timer_.async_wait(
        [self = std::static_pointer_cast<Phone>(shared_from_this()), asked](beast::error_code ec) {
          if (ec || !self->waiting_ || self->request_id_ != asked) return;
          ++self->results_.unanswered;
          self->waiting_ = false;
          self->think();
        });
  }

  const int index_;
  Results& results_;
  net::steady_timer timer_;
  std::mt19937 rng_;
  std::atomic<bool> joined_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> waiting_{false};
  bool once_ = false;
  std::string request_id_;
  std::uint64_t asked_ = 0;
  Clock::time_point sent_at_;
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

double percentile(std::vector<double> ms, double q) {
  if (ms.empty()) return -1.0;
  std::sort(ms.begin(), ms.end());
  return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))];
}

enum Scenario : int { kMoves = 0, kChanges = 1, kFlatOut = 2 };

void BM_PhonesBrowseWhileTheLineChanges(benchmark::State& state) {
  const auto scenario = static_cast<Scenario>(state.range(0));
  const auto per_second = std::max<std::int64_t>(1, state.range(1));
  const int phones_wanted = env_int("ORVELLA_BENCH_PHONES", 300);
  const int seconds = env_int("ORVELLA_BENCH_SECONDS", 30);
  constexpr int kConsoles = 16;
  constexpr int kLineSingers = 100;
  const auto change_every = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(1.0 / static_cast<double>(per_second)));

  orv::bench::TempFolder home;
  const auto data = home.path() / "com.orvella.host";
  std::filesystem::create_directories(data);
  {
    auto db = orv::bench::open(data / "karaoke_catalog.db");
    if (!orv::catalog::init_catalog_db(db)) return state.SkipWithError("catalog");
    orv::bench::bulk_import(db, orv::bench::library());
    if (!orv::catalog::add_new_manufacturer_codes(db) || !orv::catalog::regroup_all_versions(db))
      return state.SkipWithError("catalog");
  }

  for (auto _ : state) {
    auto program = start_program(home.path());
    if (!program) return state.SkipWithError("the program did not start");
    auto server = invoke(*program, "start_local_server", {{"port", 0}});
    if (!server) {
      stop_program(*program);
      return state.SkipWithError("start_local_server failed");
    }
    const auto phone_port = (*server)["port"].get<std::uint16_t>();
    LineBook book;
    for (int i = 0; i < kLineSingers; ++i) {
      auto id = invoke(*program, "add_singer", {{"name", "Singer " + std::to_string(i)}});
      if (id && id->is_string()) book.singers.push_back(id->get<std::string>());
    }

    net::io_context io;
    auto guard = net::make_work_guard(io);
    std::vector<std::thread> client_threads;
    for (int i = 0; i < 4; ++i) client_threads.emplace_back([&] { io.run(); });

    Results results;
    std::vector<std::shared_ptr<Console>> consoles;
    for (int i = 0; i < kConsoles; ++i) {
      auto c = std::make_shared<Console>(io, book, scenario == kMoves);
      if (c->open(program->console_port, "/ipc?key=" + program->key)) consoles.push_back(c);
    }
    std::vector<std::shared_ptr<Phone>> phones;
    for (int i = 0; i < phones_wanted; ++i) {
      auto p = std::make_shared<Phone>(io, i, results);
      if (!p->open(phone_port, "/singer")) continue;
      p->join();
      phones.push_back(p);
    }
    const auto join_deadline = Clock::now() + 20s;
    while (Clock::now() < join_deadline &&
           !std::all_of(phones.begin(), phones.end(), [](auto& p) { return p->joined(); }))
      std::this_thread::sleep_for(20ms);
    const auto joined =
        std::count_if(phones.begin(), phones.end(), [](auto& p) { return p->joined(); });

    // At rest: the phones joined and a few searches made (the catalog's kept search connections
    // open), nothing going on.
    for (std::size_t i = 0; i < std::min<std::size_t>(8, phones.size()); ++i) phones[i]->ask_once();
    const auto warm_deadline = Clock::now() + 10s;
    while (Clock::now() < warm_deadline &&
           !std::all_of(phones.begin(), phones.end(), [](auto& p) { return p->idle(); }))
      std::this_thread::sleep_for(20ms);
    std::this_thread::sleep_for(2s);
    const long rest = rss_kib(program->pid);
    {
      std::lock_guard lock(results.mutex);
      results.answer_ms.clear();
    }
    results.sent = 0;
    results.unanswered = 0;

    long peak = rss_kib(program->pid);
    const double cpu_before = cpu_seconds(program->pid);
    for (auto& p : phones) p->start();
    std::uint64_t changes = 0;
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    auto next_change = Clock::now();
    auto next_sample = Clock::now();
    if (scenario == kFlatOut)
      for (auto& c : consoles) c->change(true);
    while (Clock::now() < end) {
      const auto now = Clock::now();
      if (scenario != kFlatOut && now >= next_change && !consoles.empty()) {
        consoles[changes % consoles.size()]->change();
        ++changes;
        next_change += change_every;
      }
      if (scenario == kFlatOut) next_change = now + 100ms;
      if (now >= next_sample) {
        peak = std::max(peak, rss_kib(program->pid));
        next_sample = now + 100ms;
      }
      std::this_thread::sleep_until(std::min(next_change, next_sample));
    }
    const double load_cpu = cpu_seconds(program->pid) - cpu_before;
    for (auto& p : phones) p->stop();
    for (auto& c : consoles) c->stop();
    const auto drain = Clock::now() + 6s;
    while (Clock::now() < drain &&
           !(std::all_of(phones.begin(), phones.end(), [](auto& p) { return p->idle(); }) &&
             std::all_of(consoles.begin(), consoles.end(), [](auto& c) { return c->idle(); }))) {
      peak = std::max(peak, rss_kib(program->pid));
      std::this_thread::sleep_for(100ms);
    }
    const auto still_waiting =
        std::count_if(phones.begin(), phones.end(), [](auto& p) { return !p->idle(); });
    // Settled: ten seconds after the load, the phones still connected and idle.
    for (int i = 0; i < 100; ++i) {
      peak = std::max(peak, rss_kib(program->pid));
      std::this_thread::sleep_for(100ms);
    }
    const long settled = rss_kib(program->pid);

    std::uint64_t phone_frames = 0, phone_bytes = 0, line_frames = 0, foreign = 0, other = 0;
    for (auto& p : phones) {
      phone_frames += p->frames;
      phone_bytes += p->bytes;
      line_frames += p->line_frames;
      foreign += p->foreign_pages;
      other += p->other_frames;
    }
    for (auto& p : phones) p->close();
    for (auto& c : consoles) c->close();
    std::this_thread::sleep_for(300ms);
    guard.reset();
    io.stop();
    for (auto& t : client_threads) t.join();
    stop_program(*program);

    std::vector<double> ms;
    {
      std::lock_guard lock(results.mutex);
      ms = results.answer_ms;
    }
    std::sort(ms.begin(), ms.end());
    auto pct = [&](double q) {
      if (ms.empty()) return -1.0;
      return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))];
    };
    state.counters["phones_joined"] = static_cast<double>(joined);
    std::vector<double> add_ms, change_ms;
    std::uint64_t change_errors = 0;
    {
      std::lock_guard lock(book.mutex);
      add_ms = book.add_ms;
      change_ms = book.change_ms;
      change_errors = book.errors;
    }
    const auto unanswered_changes =
        std::count_if(consoles.begin(), consoles.end(), [](auto& c) { return !c->idle(); });
    state.counters["line_changes"] = static_cast<double>(change_ms.size());
    state.counters["changes_per_s"] = static_cast<double>(change_ms.size()) / seconds;
    state.counters["change_errors"] = static_cast<double>(change_errors);
    state.counters["consoles_waiting"] = static_cast<double>(unanswered_changes);
    state.counters["change_median_ms"] = percentile(change_ms, 0.5);
    state.counters["change_p99_ms"] = percentile(change_ms, 0.99);
    state.counters["add_singer_answered"] = static_cast<double>(add_ms.size());
    state.counters["add_singer_median_ms"] = percentile(add_ms, 0.5);
    state.counters["add_singer_p99_ms"] = percentile(add_ms, 0.99);
    state.counters["asked"] = static_cast<double>(results.sent.load());
    state.counters["answered"] = static_cast<double>(ms.size());
    state.counters["unanswered"] =
        static_cast<double>(results.unanswered.load() + static_cast<std::uint64_t>(still_waiting));
    state.counters["answer_median_ms"] = pct(0.5);
    state.counters["answer_p99_ms"] = pct(0.99);
    state.counters["answer_max_ms"] = ms.empty() ? -1.0 : ms.back();
    state.counters["phone_frames"] = static_cast<double>(phone_frames);
    state.counters["phone_MB"] = static_cast<double>(phone_bytes) / 1e6;
    state.counters["phone_line_frames"] = static_cast<double>(line_frames);
    state.counters["phone_foreign_pages"] = static_cast<double>(foreign);
    state.counters["phone_other_frames"] = static_cast<double>(other);
    // Processor time the program spent per second of load: the figure that the machine's other
    // work disturbs least.
    state.counters["program_cores"] = load_cpu / seconds;
    state.counters["rss_rest_MB"] = static_cast<double>(rest) / 1024.0;
    state.counters["rss_peak_MB"] = static_cast<double>(peak) / 1024.0;
    state.counters["rss_settled_MB"] = static_cast<double>(settled) / 1024.0;
  }
}
BENCHMARK(BM_PhonesBrowseWhileTheLineChanges)
    ->ArgNames({"moves0_changes1_flatout2", "per_s"})
    ->Args({kMoves, 20})
    ->Args({kChanges, 20})
    ->Args({kChanges, 200})
    ->Args({kFlatOut, 0})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
