#include "hostlink/link_run.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/allocator_policy.hpp"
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

enum class LoopEnd { Stopped, Lost };

// One upgraded connection, shared by its reading and its writing coroutine on the run's strand.
// The handlers of its operations hold it, so it stays valid until the last has finished.
struct Conn {
  Conn(std::shared_ptr<detail::LinkSocket> s, const Strand& strand)
      : socket(std::move(s)), write_limit(strand) {}

  std::shared_ptr<detail::LinkSocket> socket;
  asio::steady_timer write_limit;        // runs out under a write the server has not taken
  SteadyClock::time_point last_traffic;  // of anything from the server, for the watchdog
  SteadyClock::time_point last_ping;
  // When the link will have been idle (nothing sent, nothing received) for a tick.
  SteadyClock::time_point next_tick;
  std::optional<LoopEnd> ended;  // how it ended, or, when stopping, is ending

  void drop() { socket->drop(); }
};

struct ConnectOutcome {
  std::shared_ptr<Conn> conn;
  std::string error;
  unsigned http_status = 0;  // of a refused upgrade
  bool ok() const { return conn != nullptr; }
};

// Posts to a strand until disarmed, from any thread. Disarmed, it lets go of the strand too: the
// queue that holds it may outlive the runtime, and a strand must not outlive its context.
class Waker {
 public:
  explicit Waker(Strand strand) : strand_(std::move(strand)) {}

  template <typename F>
  void post(F&& f) {
    std::lock_guard lock(mutex_);
    if (strand_) asio::post(*strand_, std::forward<F>(f));
  }
  void disarm() {
    std::lock_guard lock(mutex_);
    strand_.reset();
  }

 private:
  std::mutex mutex_;
  std::optional<Strand> strand_;
};

class LinkRun : public std::enable_shared_from_this<LinkRun> {
 public:
  LinkRun(asio::io_context& io, LinkRunArgs args)
      : strand_(asio::make_strand(io)),
        wake_(strand_),
        args_(std::move(args)),
        log_url_(redact_url(args_.url)) {}

  ~LinkRun() {
    waker_->disarm();
    searches_->close();  // the workers finish the search in hand and stop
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
  // handle shares the queue. A producer may be a search worker, which must never hold a share of
  // the run: were it the last, the run would end on that worker and join its own pool. So the
  // nudge carries only a weak reference, taken up on the strand, and once the run has ended
  // nothing more is posted to its strand.
  void hook_queue() {
    args_.queue->set_wake([waker = waker_, weak = weak_from_this()] {
      waker->post([weak] {
        if (auto run = weak.lock()) run->wake_.cancel();
      });
    });
  }

  Strand strand_;
  asio::steady_timer wake_;  // the writer's wait: cancelled by every message queued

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
      out.conn = std::make_shared<Conn>(tls, strand_);
      ec = co_await upgrade(tls.get());
    } else {
      out.conn = std::make_shared<Conn>(detail::make_plain_link_socket(strand_), strand_);
      ec = co_await upgrade(nullptr);
    }
    if (ec || attempt->timed_out) co_return failed(ec);
    attempt->limit.cancel();
    co_return out;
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
      if (!searches_->push(std::move(*message), SteadyClock::now())) return;
      asio::post(searchers_, [searches = searches_, queue = args_.queue,
                              handler = args_.setup.handler, cells = args_.cells,
                              db_path = args_.setup.db_path, is_cloud = args_.is_cloud] {
        while (auto m = searches->next(SteadyClock::now()))
          handle(*handler, *cells, std::move(*m), LinkContext{*queue, db_path, is_cloud});
        // The burst is over once no worker is busy: the memory it left free goes back.
        if (searches->idle()) return_free_memory();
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

  // The connected link: the greeting, then one coroutine reading and one writing until the
  // connection ends.
  asio::awaitable<LoopEnd> serve(std::shared_ptr<Conn> conn) {
    using namespace asio::experimental::awaitable_operators;
    // Only reads meet control frames, and every read's handler holds the connection.
    conn->socket->on_control_frame([c = conn.get()] { c->last_traffic = SteadyClock::now(); });
    const auto now = SteadyClock::now();
    conn->last_traffic = now;
    conn->last_ping = now;
    conn->next_tick = now + timings().tick;
    if (co_await greet(conn)) co_await (read_frames(conn) && write_frames(conn));
    co_return conn->ended.value_or(LoopEnd::Lost);  // set by whichever ended it
  }

  // The greeting goes out whole before the first read, so no message from the server is
  // handled while the server still lacks it (a restarted server knows no bans).
  asio::awaitable<bool> greet(std::shared_ptr<Conn> conn) {
    if (!args_.setup.greeting) co_return true;
    const std::vector<link::HostMessage> greeting = args_.setup.greeting();
    for (const auto& message : greeting) {
      co_await send(conn,
                    conn->socket->async_write_text(link::serialize_host_message(message), kAwait),
                    timings().write_limit);
      if (conn->ended) co_return false;
    }
    co_return true;
  }

  // Reads the server's frames until the connection ends, handing each text frame to the
  // dispatch. Every frame feeds the watchdog; the socket answers pings itself.
  asio::awaitable<void> read_frames(std::shared_ptr<Conn> conn) {
    for (;;) {
      auto [ec, is_text] = co_await conn->socket->async_read(kAwait);
      conn->last_traffic = SteadyClock::now();
      if (ec || conn->ended) break;
      const std::string frame = conn->socket->take_frame();
      if (is_text) deliver(frame);
      conn->next_tick = SteadyClock::now() + timings().tick;
    }
    end(*conn, LoopEnd::Lost, "Host client connection closed or errored. Reconnecting...");
  }

  // Writes the outbound queue, in the queue's order, until the connection ends, and keeps the
  // link whenever it has been idle for a tick. The server's messages are read on meanwhile: a
  // phone's search is not held up behind the line's changes going the other way.
  asio::awaitable<void> write_frames(std::shared_ptr<Conn> conn) {
    while (!conn->ended) {
      if (auto message = args_.queue->try_pop()) {
        co_await send(
            conn, conn->socket->async_write_text(link::serialize_host_message(*message), kAwait),
            timings().write_limit);
      } else if (SteadyClock::now() < conn->next_tick) {
        wake_.expires_at(conn->next_tick);
        co_await wake_.async_wait(kAwait);
      } else {
        co_await tick(conn);
      }
    }
  }

  // The link has been idle for a tick (500 ms with nothing sent and nothing received): the
  // stop flag, the watchdog and the ping, in that order.
  asio::awaitable<void> tick(std::shared_ptr<Conn> conn) {
    const auto now = SteadyClock::now();
    if (stop_requested()) {
      co_await close_gracefully(conn);
    } else if (now - conn->last_traffic >= timings().watchdog) {
      end(*conn, LoopEnd::Lost,
          fmt::format(
              "Host client: no traffic for {}s — link presumed dead. Reconnecting...",
              std::chrono::duration_cast<std::chrono::seconds>(timings().watchdog).count()));
    } else if (now - conn->last_ping >= timings().ping_every) {
      conn->last_ping = now;
      co_await send(conn, conn->socket->async_ping(kAwait), timings().write_limit);
    } else {
      // A quiet moment: what the last searches left owed goes back now.
      if (searches_->idle() && free_memory_owed())
        asio::post(searchers_, [] { return_owed_free_memory(); });
      conn->next_tick = now + timings().tick;
    }
  }

  // Stopping: the close frame (no status code), with a moment for the server to answer it. The
  // end is settled first, so that the reader, whose read the answer ends, leaves quietly.
  asio::awaitable<void> close_gracefully(std::shared_ptr<Conn> conn) {
    conn->ended = LoopEnd::Stopped;
    co_await send(conn, conn->socket->async_close(kAwait), timings().close_grace);
    args_.cells->is_connected = false;
    end(*conn, LoopEnd::Stopped);
  }

  // Sends one frame, a text, a ping or the close; only the writer sends, one frame at a time. A
  // failure, or a server that has not taken it within `limit`, loses the connection.
  asio::awaitable<void> send(std::shared_ptr<Conn> conn, asio::awaitable<std::tuple<ErrorCode>> op,
                             SteadyClock::duration limit) {
    limit_write(conn, limit);
    auto [ec] = co_await std::move(op);
    conn->write_limit.expires_at(SteadyClock::time_point::max());
    if (ec) {
      end(*conn, LoopEnd::Lost);
    } else {
      conn->next_tick = SteadyClock::now() + timings().tick;
    }
  }

  // As a stream's own time limit would: a write still unfinished when the limit runs out ends
  // the connection.
  void limit_write(const std::shared_ptr<Conn>& conn, SteadyClock::duration limit) {
    conn->write_limit.expires_after(limit);
    conn->write_limit.async_wait([self = shared_from_this(), conn](ErrorCode ec) {
      // Neither cancelled nor set aside by a write that finished as the limit ran out.
      if (!ec && conn->write_limit.expiry() <= SteadyClock::now()) self->end(*conn, LoopEnd::Lost);
    });
  }

  // The one way a connection ends. The first to come says how, and why on stderr when there is
  // a line for it; the socket is dropped, which fails whatever is still in flight, and the
  // writer is woken, so both coroutines find the end and leave.
  void end(Conn& conn, LoopEnd how, std::string_view why = {}) {
    if (!conn.ended) {
      conn.ended = how;
      if (!why.empty()) log_line(kLog, why);
    }
    conn.drop();
    conn.write_limit.cancel();
    wake_.cancel();
  }

  LinkRunArgs args_;
  std::shared_ptr<Waker> waker_ = std::make_shared<Waker>(strand_);
  // Catalog searches under way or waiting, and where they run. While they are busy the searches
  // give their connections back with fewer than the catalog's kept number idle, so each keeps
  // its own.
  static constexpr std::size_t kSearchWorkers = 4;
  std::shared_ptr<SearchQueue> searches_ = std::make_shared<SearchQueue>(kSearchWorkers);
  asio::thread_pool searchers_{kSearchWorkers};
  const std::string log_url_;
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
