#include "hostlink/link_run.hpp"

#include <malloc.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <random>

#include "core/log.hpp"
#include "hostlink/detail/link_socket.hpp"
#include "hostlink/detail/tls.hpp"
#include "hostlink/link_url.hpp"
#include "hostlink/rotation_snapshot.hpp"
#include "hostlink/search_queue.hpp"
#include "link/server_message.hpp"

namespace orv::hostlink {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Strand = asio::strand<asio::io_context::executor_type>;
using SteadyClock = std::chrono::steady_clock;
using detail::ErrorCode;

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kLog = "hostlink";

// One upgraded connection and the state of the reads and writes in flight on it. Completion
// handlers hold it, so a dropped connection stays valid until its last operation has finished.
struct Conn {
  explicit Conn(std::shared_ptr<detail::LinkSocket> s) : socket(std::move(s)) {}

  std::shared_ptr<detail::LinkSocket> socket;
  bool read_done = false;
  ErrorCode read_ec;
  bool read_text = false;
  bool writing = false;
  bool write_done = false;
  ErrorCode write_ec;
  SteadyClock::time_point last_traffic;

  void drop() { socket->drop(); }
};

// The catalog searches under way or waiting, shared with the workers that run them, and the
// memory they leave free.
struct SearchLoad {
  explicit SearchLoad(std::size_t workers) : queue(workers) {}

  SearchQueue queue;
  std::atomic<bool> trim_owed{false};  // a search ended since the free memory was last returned
  std::atomic<SteadyClock::rep> last_trim{0};

  // A worker found nothing more to do. Once none is busy, the memory a burst of searches left
  // free inside the allocator's per-thread pools goes back to the system; at most once a second,
  // as each return walks every pool and flushes the page tables of every processor (done after
  // every burst, that took an eighth of the program's time on a busy night). What a later burst
  // left is returned at the link's next quiet tick.
  void worker_done() {
    if (!queue.idle()) return;
    trim_owed = true;
    trim_unless_within(std::chrono::seconds(1));
  }

  void trim_unless_within(SteadyClock::duration interval) {
    const SteadyClock::rep now = SteadyClock::now().time_since_epoch().count();
    SteadyClock::rep last = last_trim.load();
    if (now - last < interval.count() || !last_trim.compare_exchange_strong(last, now)) return;
    trim_owed = false;
    ::malloc_trim(0);
  }
};

struct ConnectOutcome {
  std::shared_ptr<Conn> conn;
  std::string error;
  unsigned http_status = 0;  // of a refused upgrade
  bool ok() const { return conn != nullptr; }
};

enum class LoopEnd { Stopped, Lost };

class LinkRun : public std::enable_shared_from_this<LinkRun> {
 public:
  LinkRun(asio::io_context& io, LinkRunArgs args)
      : strand_(asio::make_strand(io)),
        wake_(strand_),
        args_(std::move(args)),
        log_url_(redact_url(args_.url)),
        rng_(std::random_device{}()) {}

  ~LinkRun() {
    searches_->queue.close();  // the workers finish the search in hand and stop
    args_.queue->close();
  }

  static asio::awaitable<void> run(std::shared_ptr<LinkRun> self) {
    try {
      co_await self->body();
    } catch (const std::exception& e) {
      logf(kLog, "Host client ended on an internal error: {}", e.what());
    }
    self->args_.cells->is_connected = false;
    self->args_.queue->close();
  }

  // Producers only nudge the run; it takes the messages on its own strand. Called before the
  // handle shares the queue.
  void hook_queue() {
    std::weak_ptr<LinkRun> weak = shared_from_this();
    args_.queue->set_wake([weak] {
      if (auto run = weak.lock()) asio::post(run->strand_, [run] { run->wake_.cancel(); });
    });
  }

  Strand strand_;
  asio::steady_timer wake_;  // cancelled by every event the connected loop waits for

 private:
  const LinkTimings& timings() const { return args_.setup.timings; }
  bool stop_requested() const { return args_.cells->stop_requested.load(); }

  void emit(std::string_view suffix, const nlohmann::ordered_json& payload) {
    if (!args_.setup.events) return;
    const std::string name = (args_.is_cloud ? "host-" : "local-host-") + std::string(suffix);
    // The interface missing an event must not end the link; the loss is counted.
    try {
      args_.setup.events->emit(name, payload);
    } catch (const std::exception& e) {
      count_lost_event(name, e.what());
    } catch (...) {
      count_lost_event(name, "unknown exception");
    }
  }

  void count_lost_event(std::string_view name, std::string_view why) {
    if (args_.cells->lost_events.fetch_add(1) != 0) return;
    logf(kLog, "Host client could not send the event {} ({}); later losses are only counted", name,
         why);
  }

  asio::awaitable<void> body() {
    auto parsed = parse_link_url(args_.url);
    if (!parsed) {
      logf(kLog, "Host client invalid URL '{}': {}", log_url_, parsed.error());
      co_return;
    }
    // A token travels only encrypted, or to this machine.
    const bool carries_token = args_.bearer_token.has_value() || url_carries_token(args_.url);
    if (carries_token && parsed->scheme == "ws" && !parsed->is_loopback()) {
      logf(kLog,
           "Host client refused {}: a token is sent only over wss:// or to a loopback address. "
           "Not retrying.",
           log_url_);
      emit("connection-fatal",
           "Insecure connection refused: a token is sent only over wss:// or to a loopback "
           "address");
      co_return;
    }

    const auto cap = args_.is_cloud ? timings().relay_retry_cap : timings().lan_retry_cap;
    auto delay = timings().first_retry;
    bool was_connected = false;
    for (;;) {
      if (stop_requested()) co_return;
      args_.cells->is_connected = false;
      *args_.cells->relay_show_id.lock() = std::nullopt;
      *args_.cells->relay_show_code.lock() = std::nullopt;
      if (was_connected) {
        was_connected = false;
        emit("disconnected", nullptr);
      }
      if (const auto& host = parsed->host; !host || host->empty()) {
        logf(kLog, "Host client failed to build request for {}: {}", log_url_,
             "URL error: No host name in the URL");
        co_return;
      }
      std::optional<std::string> authorization;
      if (args_.bearer_token) {
        std::string value = "Bearer " + *args_.bearer_token;
        if (!is_valid_header_value(value)) {
          logf(kLog, "Host client: invalid auth token for header: {}",
               "failed to parse header value");
          emit("connection-fatal", "Invalid session token");
          co_return;
        }
        authorization = std::move(value);
      }

      ConnectOutcome outcome = co_await connect(*parsed, authorization);
      if (!outcome.ok()) {
        if (outcome.http_status == 401 || outcome.http_status == 403) {
          logf(kLog, "Host client auth rejected by {}: {}. Not retrying.", log_url_, outcome.error);
          emit("connection-fatal", "Authentication rejected: " + outcome.error);
          co_return;
        }
        logf(kLog, "Host client failed to connect to {}: {}. Retrying in {}s...", log_url_,
             outcome.error, delay.count() / 1000);
        emit("connection-failed", outcome.error);
        if (!co_await wait_to_retry(delay)) co_return;
        delay = next_retry_delay(delay, cap);
        continue;
      }
      if (stop_requested()) {
        outcome.conn->drop();
        co_return;
      }

      delay = timings().first_retry;
      was_connected = true;
      args_.cells->is_connected = true;
      emit("connected", log_url_);
      queue_snapshot();
      const LoopEnd end = co_await serve(outcome.conn);
      if (end == LoopEnd::Stopped) co_return;
    }
  }

  // Messages queued while the link was down stay ahead of the snapshot.
  void queue_snapshot() {
    if (!args_.setup.show) return;
    link::HostMessage message = [&] {
      auto show = args_.setup.show->lock();
      return link::HostMessage(build_rotation_update(*show));
    }();
    (void)args_.queue->try_queue(std::move(message));
  }

  // False when the stop flag ended the wait.
  asio::awaitable<bool> wait_to_retry(std::chrono::milliseconds delay) {
    asio::steady_timer timer(strand_);
    const auto deadline = SteadyClock::now() + delay;
    for (;;) {
      if (stop_requested()) co_return false;
      const auto now = SteadyClock::now();
      if (now >= deadline) co_return true;
      timer.expires_after(std::min<SteadyClock::duration>(timings().stop_poll, deadline - now));
      co_await timer.async_wait(kAwait);
    }
  }

  std::expected<std::shared_ptr<asio::ssl::context>, std::string> tls_context() {
    if (!tls_context_) {
      auto made = detail::make_client_tls_context(args_.setup.extra_trusted_roots_pem);
      if (!made) return std::unexpected(made.error());
      tls_context_ = std::move(*made);
    }
    return tls_context_;
  }

  // Resolve, TCP, TLS for wss and the upgrade, all within one time limit.
  asio::awaitable<ConnectOutcome> connect(const LinkUrl& url,
                                          const std::optional<std::string>& authorization) {
    ConnectOutcome out;
    if (!url.is_websocket()) {
      out.error = "URL error: URL scheme not supported";
      co_return out;
    }
    struct Attempt {
      explicit Attempt(const Strand& s) : resolver(s), limit(s) {}
      tcp::resolver resolver;
      asio::steady_timer limit;
      bool timed_out = false;
      std::function<void()> abort;
    };
    auto attempt = std::make_shared<Attempt>(strand_);
    attempt->limit.expires_after(timings().connect_limit);
    attempt->limit.async_wait(asio::bind_executor(strand_, [attempt](ErrorCode ec) {
      if (ec) return;
      attempt->timed_out = true;
      attempt->resolver.cancel();
      if (attempt->abort) attempt->abort();
    }));
    // A failed attempt keeps no connection; its description is the failure's own text unless
    // the time limit ran out.
    auto failed = [&](const ErrorCode& ec) {
      if (out.conn) out.conn->drop();
      out.conn.reset();
      attempt->limit.cancel();
      if (attempt->timed_out) {
        out.error = "connect timed out";
        out.http_status = 0;
      } else if (out.error.empty()) {
        out.error = ec.message();
      }
      return std::move(out);
    };

    const std::string host = url.bare_host();
    auto [rec, endpoints] = co_await attempt->resolver.async_resolve(
        host, std::to_string(url.effective_port()), kAwait);
    if (rec || attempt->timed_out) co_return failed(rec);

    auto upgrade = [&](detail::TlsLinkSocket* tls) -> asio::awaitable<ErrorCode> {
      std::weak_ptr<Conn> weak = out.conn;
      attempt->abort = [weak] {
        if (auto c = weak.lock()) c->drop();
      };
      detail::LinkSocket& socket = *out.conn->socket;
      auto [cec] = co_await socket.async_connect(endpoints, kAwait);
      if (cec) co_return cec;
      if (tls) {
        if (auto ready = tls->expect_peer(host); !ready) {
          out.error = ready.error();
          co_return asio::error::invalid_argument;
        }
        auto [tec] = co_await tls->async_tls_handshake(kAwait);
        if (tec) co_return tec;
      }
      // Named: g++ 12 destroys an aggregate temporary inside a co_await expression twice.
      const detail::UpgradeRequest request{url.host_header(), url.target(), authorization};
      auto [hec, refused_status, refused_reason] = co_await socket.async_upgrade(request, kAwait);
      if (refused_status != 0) {
        out.http_status = refused_status;
        out.error = fmt::format("HTTP error: {} {}", refused_status, refused_reason);
      }
      co_return hec;
    };

    ErrorCode ec;
    if (url.is_tls()) {
      auto ctx = tls_context();
      if (!ctx) {
        out.error = ctx.error();
        co_return failed(ec);
      }
      auto tls = detail::make_tls_link_socket(strand_, *ctx);
      out.conn = std::make_shared<Conn>(tls);
      ec = co_await upgrade(tls.get());
    } else {
      out.conn = std::make_shared<Conn>(detail::make_plain_link_socket(strand_));
      ec = co_await upgrade(nullptr);
    }
    if (ec || attempt->timed_out) co_return failed(ec);
    attempt->limit.cancel();
    co_return out;
  }

  void start_read(const std::shared_ptr<Conn>& conn) {
    conn->socket->async_read(
        asio::bind_executor(strand_, [conn, self = shared_from_this()](ErrorCode ec, bool is_text) {
          conn->read_done = true;
          conn->read_ec = ec;
          conn->read_text = is_text;
          self->wake_.cancel();
        }));
  }

  auto write_done_handler(const std::shared_ptr<Conn>& conn) {
    conn->writing = true;
    conn->write_done = false;
    return asio::bind_executor(strand_, [conn, self = shared_from_this()](ErrorCode ec) {
      conn->write_done = true;
      conn->write_ec = ec;
      self->wake_.cancel();
    });
  }

  asio::awaitable<void> wait_until(SteadyClock::time_point deadline) {
    wake_.expires_at(deadline);
    co_await wake_.async_wait(kAwait);
  }

  // Sends the close frame (no status code) and gives the server a moment to answer it.
  asio::awaitable<void> close_gracefully(const std::shared_ptr<Conn>& conn) {
    conn->socket->async_close(write_done_handler(conn));
    const auto deadline = SteadyClock::now() + timings().close_grace;
    while (!conn->write_done && SteadyClock::now() < deadline) co_await wait_until(deadline);
    conn->drop();
  }

  void deliver(std::string_view text) {
    auto message = link::parse_server_to_host_message(text);
    if (!message) return;  // not a message this host knows: ignored, the link stays up
    if (const auto* connected = std::get_if<link::ShowConnected>(&*message)) {
      *args_.cells->relay_show_id.lock() = connected->show_id;
      *args_.cells->relay_show_code.lock() = connected->show_code;
    }
    if (!args_.setup.handler) return;
    // A catalog search takes long beside everything else the link carries: it waits in the
    // search queue, which keeps the askers' turns fair, and runs on a search worker beside the
    // link, which reads on meanwhile, so that the line's changes and the server's other messages
    // are never held up behind searches; its page goes back on this link when done. The workers
    // hold the queue and the handler, never the run, which waits for them when it ends.
    if (SearchQueue::is_search(*message)) {
      if (!searches_->queue.push(std::move(*message), SteadyClock::now())) return;
      asio::post(searchers_, [load = searches_, queue = args_.queue, handler = args_.setup.handler,
                              cells = args_.cells, db_path = args_.setup.db_path,
                              is_cloud = args_.is_cloud] {
        while (auto m = load->queue.next(SteadyClock::now()))
          handle(*handler, *cells, std::move(*m), LinkContext{*queue, db_path, is_cloud});
        load->worker_done();
      });
      return;
    }
    handle(*args_.setup.handler, *args_.cells, std::move(*message),
           LinkContext{*args_.queue, args_.setup.db_path, args_.is_cloud});
  }

  // A message the handler failed on must not end the link; the failure is counted.
  static void handle(ServerMessageHandler& handler, LinkCells& cells,
                     link::ServerToHostMessage message, const LinkContext& context) {
    const std::string_view tag = link::server_to_host_tag(message);  // the message table's, kept
    try {
      handler.handle(std::move(message), context);
    } catch (const std::exception& e) {
      count_failed_message(cells, tag, e.what());
    } catch (...) {
      count_failed_message(cells, tag, "unknown exception");
    }
  }

  static void count_failed_message(LinkCells& cells, std::string_view tag, std::string_view why) {
    if (cells.failed_messages.fetch_add(1) != 0) return;
    logf(kLog,
         "Host client could not handle the server message {} ({}); later failures are only "
         "counted",
         tag, why);
  }

  // Handles the frame a finished read brought and starts the next read; false when the read
  // failed and the connection is dropped.
  bool take_read(const std::shared_ptr<Conn>& conn, SteadyClock::time_point now) {
    conn->read_done = false;
    conn->last_traffic = now;
    if (conn->read_ec) {
      logf(kLog, "Host client connection closed or errored. Reconnecting...");
      conn->drop();
      return false;
    }
    const std::string frame = conn->socket->take_frame();
    if (conn->read_text) deliver(frame);
    start_read(conn);
    return true;
  }

  // The connected link: each cycle handles whichever comes first of the tick, the outbound
  // queue and the server, looked at in a random order so none is starved.
  asio::awaitable<LoopEnd> serve(std::shared_ptr<Conn> conn) {
    // Only reads meet control frames, and every read's handler holds the connection.
    conn->socket->on_control_frame([c = conn.get()] { c->last_traffic = SteadyClock::now(); });
    const auto now0 = SteadyClock::now();
    conn->last_traffic = now0;
    auto last_ping = now0;
    auto cycle_deadline = now0 + timings().tick;
    SteadyClock::time_point write_deadline{};
    // The greeting goes out whole before the first read, so no message from the server is
    // handled while the server still lacks it (a restarted server knows no bans).
    std::deque<link::HostMessage> greeting;
    if (args_.setup.greeting) {
      for (auto& message : args_.setup.greeting()) greeting.push_back(std::move(message));
    }
    bool reading = false;

    for (;;) {
      const auto now = SteadyClock::now();
      if (conn->writing) {
        if (conn->write_done) {
          conn->writing = false;
          if (conn->write_ec) {
            conn->drop();
            co_return LoopEnd::Lost;
          }
          cycle_deadline = now + timings().tick;
        } else if (now >= write_deadline) {
          conn->drop();
          co_return LoopEnd::Lost;
        } else if (reading && conn->read_done) {
          // The server's messages are read on while a write waits for the server to take it:
          // a phone's search is not held up behind the line's changes going the other way.
          if (!take_read(conn, now)) co_return LoopEnd::Lost;
          cycle_deadline = SteadyClock::now() + timings().tick;
        } else {
          co_await wait_until(write_deadline);
        }
        continue;
      }

      if (!greeting.empty()) {
        std::string text = link::serialize_host_message(greeting.front());
        greeting.pop_front();
        write_deadline = now + timings().write_limit;
        conn->socket->async_write_text(std::move(text), write_done_handler(conn));
        continue;
      }
      if (!reading) {
        reading = true;
        start_read(conn);
      }

      const bool ready[3] = {now >= cycle_deadline, !args_.queue->empty(), conn->read_done};
      if (!ready[0] && !ready[1] && !ready[2]) {
        co_await wait_until(cycle_deadline);
        continue;
      }
      const int first = static_cast<int>(rng_() % 3);
      int pick = first;
      for (int k = 0; k < 3; ++k) {
        pick = (first + k) % 3;
        if (ready[pick]) break;
      }

      if (pick == 0) {  // the tick: 500 ms with nothing sent and nothing received
        if (stop_requested()) {
          co_await close_gracefully(conn);
          args_.cells->is_connected = false;
          co_return LoopEnd::Stopped;
        }
        if (now - conn->last_traffic >= timings().watchdog) {
          logf(kLog, "Host client: no traffic for {}s — link presumed dead. Reconnecting...",
               std::chrono::duration_cast<std::chrono::seconds>(timings().watchdog).count());
          conn->drop();
          co_return LoopEnd::Lost;
        }
        if (now - last_ping >= timings().ping_every) {
          last_ping = now;
          write_deadline = now + timings().write_limit;
          conn->socket->async_ping(write_done_handler(conn));
          continue;
        }
        if (searches_->trim_owed && searches_->queue.idle())
          asio::post(searchers_, [load = searches_] { load->trim_unless_within({}); });
        cycle_deadline = now + timings().tick;
      } else if (pick == 1) {
        auto message = args_.queue->try_pop();
        if (!message) continue;
        std::string text = link::serialize_host_message(*message);
        write_deadline = now + timings().write_limit;
        conn->socket->async_write_text(std::move(text), write_done_handler(conn));
      } else {
        if (!take_read(conn, now)) co_return LoopEnd::Lost;
        cycle_deadline = SteadyClock::now() + timings().tick;
      }
    }
  }

  LinkRunArgs args_;
  // Catalog searches under way or waiting, and where they run. While they are busy the searches
  // give their connections back with fewer than the catalog's kept number idle, so each keeps
  // its own.
  static constexpr std::size_t kSearchWorkers = 4;
  std::shared_ptr<SearchLoad> searches_ = std::make_shared<SearchLoad>(kSearchWorkers);
  asio::thread_pool searchers_{kSearchWorkers};
  const std::string log_url_;
  std::minstd_rand rng_;
  std::shared_ptr<asio::ssl::context> tls_context_;
};

}  // namespace

std::chrono::milliseconds next_retry_delay(std::chrono::milliseconds delay,
                                           std::chrono::milliseconds cap) {
  return std::min(delay * 2, cap);
}

void spawn_link_run(asio::io_context& io, LinkRunArgs args) {
  auto run = std::make_shared<LinkRun>(io, std::move(args));
  run->hook_queue();
  asio::co_spawn(run->strand_, LinkRun::run(run), asio::detached);
}

}  // namespace orv::hostlink
