// Fan-out of rotation snapshots on loopback: 500 phone sockets joined to a local server, a host
// peer sending one snapshot of a 60-singer show per round, timed from the send until the last
// phone has received it (median and worst over the rounds). The server runs in a child process
// of its own, so its memory per connection is measured apart from the clients'.
#include <benchmark/benchmark.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/host_message.hpp"
#include "server/router.hpp"

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr const char* kToken = "0f8fad5b-d9cb-469f-a165-70867728950e";

// A port of 0 means no usable server, which the benchmark checks before connecting; a pid of -1
// means no child to kill.
struct ServerProcess {
  pid_t pid = -1;
  std::uint16_t port = 0;
};

// Started before any thread exists, so forking is safe.
ServerProcess spawn_server() {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    // The child's `io.run()` is held open by the work guard, so without this signal it would
    // outlive a parent that crashed before reaching the kill in `main`.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    close(fds[0]);
    net::io_context io;
    auto guard = net::make_work_guard(io);
    orv::server::ServerOptions o;
    o.bind_host = "127.0.0.1";
    auto state = std::make_shared<orv::server::ServerState>(kToken);
    auto bound = orv::server::build_router(io, state, 0, std::nullopt, o);
    // A failed bind is sent as port 0, the same value the parent stores after a short read.
    std::uint16_t port = bound ? bound->port : 0;
    if (write(fds[1], &port, sizeof port) != sizeof port) _exit(1);
    close(fds[1]);
    std::vector<std::thread> workers;
    // `hardware_concurrency()` may return 0, hence the floor of two. With 16 hardware threads n is
    // 8: seven workers plus the calling thread.
    const unsigned n = std::max(2u, std::thread::hardware_concurrency() / 2);
    for (unsigned i = 1; i < n; ++i) workers.emplace_back([&] { io.run(); });
    io.run();
    _exit(0);
  }
  // With the parent's copy of the write end closed, a child that dies before writing gives end of
  // file instead of blocking the read forever.
  close(fds[1]);
  ServerProcess p{pid, 0};
  if (read(fds[0], &p.port, sizeof p.port) != sizeof p.port) p.port = 0;
  close(fds[0]);
  return p;
}

ServerProcess g_server;

// Resident memory in KiB, or -1 when the process or its line is missing. `stol` skips the padding
// and stops at the unit, so "VmRSS:   5120 kB" gives 5120.
long rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

std::string snapshot_text(int round) {
  orv::link::RotationUpdate u;
  u.is_playing = true;
  for (int s = 0; s < 60; ++s) {
    const std::string name = "Singer " + std::to_string(s);
    u.line.push_back({.names = {name},
                      .night_applause = {0},
                      .account_ids = {std::nullopt},
                      .wait_secs = static_cast<std::uint32_t>(s * 240)});
    u.singer_queues.push_back({.singer_name = name,
                               .request_id = "req-" + std::to_string(s),
                               .status = "Queued",
                               .song_title = "A Song Title",
                               .song_artist = "Some Artist"});
    u.host_slots.push_back({.request_id = "req-" + std::to_string(s),
                            .slot = static_cast<std::uint32_t>(s),
                            .singer_name = name,
                            .is_current = s == 0,
                            .song_title = "A Song Title",
                            .song_artist = "Some Artist",
                            .singer_id = "id"});
  }
  // The round number travels in this field, so a phone can tell this round's snapshot from any
  // other; the rest of the content is the same every round.
  u.kj_name = "round-" + std::to_string(round);
  u.max_singers = 4;
  return orv::link::serialize_host_message(u);
}

// What every phone reports to the round in progress.
struct Round {
  // Guards all the fields below, which the two network threads and the benchmark thread share.
  std::mutex m;
  std::condition_variable cv;
  // Empty until the first round, so snapshots that arrive during joining are not counted. The
  // closing quote keeps round 1 from matching round 10.
  std::string marker;  // "\"kj_name\":\"round-N\""
  int remaining = 0;
  int joined = 0;
  Clock::time_point last;
};

// One websocket client, phone or host. Its handlers run on its own strand, so the stream and
// buffers need no lock although two threads run the context. Pending handlers hold a shared
// pointer, so a peer must be owned by one before `start`.
class Peer : public std::enable_shared_from_this<Peer> {
 public:
  Peer(net::io_context& io, Round& round, bool phone, int index)
      : ws_(net::make_strand(io)), round_(round), phone_(phone), index_(index) {}

  void start(std::uint16_t port) {
    beast::get_lowest_layer(ws_).async_connect(
        tcp::endpoint(net::ip::make_address("127.0.0.1"), port),
        [self = shared_from_this(), port](beast::error_code ec) {
          if (ec) return;
          const std::string target =
              self->phone_ ? "/singer" : std::string("/host?token=") + kToken;
          self->ws_.async_handshake("127.0.0.1:" + std::to_string(port), target,
                                    [self](beast::error_code e) { self->on_open(e); });
        });
  }

  // The text is kept in `out_` because the buffer must stay valid until the write ends. Beast
  // allows one write at a time per stream, so calls must be spaced; the benchmark makes one per
  // round.
  void send(std::string text) {
    net::post(ws_.get_executor(), [self = shared_from_this(), text = std::move(text)]() mutable {
      self->out_ = std::move(text);
      self->ws_.text(true);
      self->ws_.async_write(net::buffer(self->out_), [self](beast::error_code, std::size_t) {});
    });
  }

  // Drops the TCP connection without a websocket closing handshake; the pending read then fails,
  // which ends the read loop.
  void close() {
    net::post(ws_.get_executor(),
              [self = shared_from_this()] { beast::get_lowest_layer(self->ws_).close(); });
  }

 private:
  void on_open(beast::error_code ec) {
    if (ec) return;
    ws_.read_message_max(64u << 20);
    if (phone_) {
      out_ = R"({"type":"connect_to_show","name":"Phone )" + std::to_string(index_) +
             R"(","device_id":"dev-)" + std::to_string(index_) + "\"}";
      ws_.text(true);
      ws_.async_write(net::buffer(out_), [](beast::error_code, std::size_t) {});
    } else {
      // The host counts as joined once its handshake succeeds, whereas a phone waits for the
      // server's `show_connected`.
      std::lock_guard g(round_.m);
      ++round_.joined;
      round_.cv.notify_all();
    }
    read();
  }

  void read() {
    ws_.async_read(buf_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return;
      if (self->phone_) self->on_frame(beast::buffers_to_string(self->buf_.data()));
      // Beast appends to the buffer, so a message left in it would be searched again together with
      // the next one.
      self->buf_.consume(self->buf_.size());
      self->read();
    });
  }

  void on_frame(const std::string& f) {
    // Taken before the lock, so waiting behind other phones' handlers does not inflate the
    // latency.
    const auto now = Clock::now();
    std::lock_guard g(round_.m);
    if (f.find("\"type\":\"show_connected\"") != std::string::npos) {
      ++round_.joined;
      round_.cv.notify_all();
    } else if (!round_.marker.empty() && f.find(round_.marker) != std::string::npos) {
      // Handlers may get the lock in a different order from their timestamps, so the latest time
      // is kept, not the last one written.
      round_.last = std::max(round_.last, now);
      if (--round_.remaining == 0) round_.cv.notify_all();
    }
  }

  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buf_;
  std::string out_;
  Round& round_;
  bool phone_;
  int index_;
};

void BM_RotationFanOut(benchmark::State& state) {
  const int phones = static_cast<int>(state.range(0));
  if (g_server.port == 0) {
    state.SkipWithError("server process did not start");
    return;
  }
  net::io_context io;
  auto guard = net::make_work_guard(io);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) threads.emplace_back([&] { io.run(); });

  Round round;
  const long rss_before = rss_kib(g_server.pid);
  auto host = std::make_shared<Peer>(io, round, false, -1);
  std::vector<std::shared_ptr<Peer>> peers;
  host->start(g_server.port);
  for (int i = 0; i < phones; ++i) {
    peers.push_back(std::make_shared<Peer>(io, round, true, i));
    peers.back()->start(g_server.port);
  }
  bool all_joined = false;
  {
    std::unique_lock lock(round.m);
    // The extra one is the host: 500 phones need 501 joins. A failed connection reports nothing
    // and shows up here as a timeout.
    all_joined = round.cv.wait_for(lock, std::chrono::seconds(30),
                                   [&] { return round.joined == phones + 1; });
  }
  if (!all_joined) {
    state.SkipWithError("not every phone could join");
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let join notices settle
    // Sampled before the first round, so the difference covers joined connections, not snapshot
    // traffic.
    const long rss_after = rss_kib(g_server.pid);

    std::vector<double> latencies_ms;
    int n = 0;
    for (auto _ : state) {
      const std::string text = snapshot_text(n);
      Clock::time_point t0;
      {
        // The round is set up before the send, so even the fastest phone finds its marker and
        // count ready. Building the text stays outside the timing.
        std::lock_guard g(round.m);
        round.marker = "\"kj_name\":\"round-" + std::to_string(n) + "\"";
        round.remaining = phones;
        round.last = Clock::time_point{};
        t0 = Clock::now();
      }
      host->send(text);
      std::unique_lock lock(round.m);
      if (!round.cv.wait_for(lock, std::chrono::seconds(10),
                             [&] { return round.remaining == 0; })) {
        state.SkipWithError("a phone missed a snapshot");
        break;
      }
      const double ms = std::chrono::duration<double, std::milli>(round.last - t0).count();
      latencies_ms.push_back(ms);
      state.SetIterationTime(ms / 1000.0);
      ++n;
    }
    if (!latencies_ms.empty()) {
      std::sort(latencies_ms.begin(), latencies_ms.end());
      // For 40 rounds this is index 20, the upper of the two middle values.
      state.counters["median_ms"] = latencies_ms[latencies_ms.size() / 2];
      state.counters["worst_ms"] = latencies_ms.back();
      state.counters["phones"] = phones;
      state.counters["server_kib_per_conn"] =
          static_cast<double>(rss_after - rss_before) / static_cast<double>(phones);
      state.counters["snapshot_bytes"] = static_cast<double>(snapshot_text(0).size());
    }
  }
  for (auto& p : peers) p->close();
  host->close();
  // Gives the posted closes time to run before the context stops. The threads must be joined
  // before returning, since their handlers use `round` and `io` on this stack.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  guard.reset();
  io.stop();
  for (auto& t : threads) t.join();
}
BENCHMARK(BM_RotationFanOut)
    ->Arg(500)
    ->Iterations(40)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  g_server = spawn_server();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The check matters: after a failed fork the pid is -1, and `kill` with -1 signals every process
  // the user may signal.
  if (g_server.pid > 0) {
    kill(g_server.pid, SIGKILL);
    waitpid(g_server.pid, nullptr, 0);
  }
  return 0;
}
