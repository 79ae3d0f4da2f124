#include "hostlink/link_run.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>
#include <random>

#include "core/log.hpp"
#include "hostlink/detail/tls.hpp"
#include "hostlink/link_url.hpp"
#include "hostlink/rotation_snapshot.hpp"
#include "link/server_message.hpp"

namespace orv::hostlink {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Strand = asio::strand<asio::io_context::executor_type>;
using SteadyClock = std::chrono::steady_clock;
using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kLog = "hostlink";

// One upgraded connection and the state of the reads and writes in flight on it. Completion
// handlers hold it, so a dropped connection stays valid until its last operation has finished.
template <class Ws>
struct Conn {
  template <class... Args>
  explicit Conn(Args&&... args) : ws(std::forward<Args>(args)...) {}

  Ws ws;
  beast::flat_buffer buffer;
  bool read_done = false;
  beast::error_code read_ec;
  bool read_text = false;
  bool writing = false;
  bool write_done = false;
  beast::error_code write_ec;
  std::string out_text;
  SteadyClock::time_point last_traffic;

  void drop() {
    beast::error_code ignored;
    beast::get_lowest_layer(ws).socket().close(ignored);
  }
};

struct ConnectOutcome {
  std::shared_ptr<Conn<PlainWs>> plain;
  std::shared_ptr<Conn<TlsWs>> tls;
  std::string error;
  unsigned http_status = 0;  // of a refused upgrade
  bool ok() const { return plain || tls; }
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

  ~LinkRun() { args_.queue->close(); }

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
    try {
      args_.setup.events->emit(name, payload);
    } catch (...) {
      // The interface missing an event must not end the link.
    }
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
      if (!parsed->host || parsed->host->empty()) {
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
        if (outcome.plain) outcome.plain->drop();
        if (outcome.tls) outcome.tls->drop();
        co_return;
      }

      delay = timings().first_retry;
      was_connected = true;
      args_.cells->is_connected = true;
      emit("connected", log_url_);
      queue_snapshot();
      const LoopEnd end =
          outcome.plain ? co_await serve(outcome.plain) : co_await serve(outcome.tls);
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
    attempt->limit.async_wait(asio::bind_executor(strand_, [attempt](beast::error_code ec) {
      if (ec) return;
      attempt->timed_out = true;
      attempt->resolver.cancel();
      if (attempt->abort) attempt->abort();
    }));
    // A failed attempt keeps no connection; its description is the failure's own text unless
    // the time limit ran out.
    auto failed = [&](const beast::error_code& ec) {
      if (out.plain) out.plain->drop();
      if (out.tls) out.tls->drop();
      out.plain.reset();
      out.tls.reset();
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

    auto upgrade = [&](auto& conn) -> asio::awaitable<beast::error_code> {
      std::weak_ptr weak = conn;
      attempt->abort = [weak] {
        if (auto c = weak.lock()) c->drop();
      };
      auto& ws = conn->ws;
      auto [cec, ep] = co_await beast::get_lowest_layer(ws).async_connect(endpoints, kAwait);
      (void)ep;
      if (cec) co_return cec;
      if constexpr (std::is_same_v<std::decay_t<decltype(ws)>, TlsWs>) {
        if (auto ready = detail::prepare_client_tls(ws.next_layer().native_handle(), host);
            !ready) {
          out.error = ready.error();
          co_return asio::error::invalid_argument;
        }
        auto [tec] =
            co_await ws.next_layer().async_handshake(asio::ssl::stream_base::client, kAwait);
        if (tec) co_return tec;
      }
      ws.set_option(websocket::stream_base::timeout{websocket::stream_base::none(),
                                                    websocket::stream_base::none(), false});
      ws.set_option(websocket::stream_base::decorator(
          [host_header = url.host_header(), authorization](websocket::request_type& req) {
            // Exactly the headers RFC 6455 asks for, in its order, and the credentials.
            const std::string key(req[http::field::sec_websocket_key]);
            req.clear();
            req.set(http::field::host, host_header);
            req.set(http::field::connection, "Upgrade");
            req.set(http::field::upgrade, "websocket");
            req.set(http::field::sec_websocket_version, "13");
            req.set(http::field::sec_websocket_key, key);
            if (authorization) req.set(http::field::authorization, *authorization);
          }));
      websocket::response_type response;
      auto [hec] = co_await ws.async_handshake(response, url.host_header(), url.target(), kAwait);
      if (hec == websocket::error::upgrade_declined) {
        out.http_status = response.result_int();
        const auto reason = response.reason();
        out.error = fmt::format("HTTP error: {} {}", response.result_int(),
                                std::string_view(reason.data(), reason.size()));
      }
      co_return hec;
    };

    beast::error_code ec;
    if (url.is_tls()) {
      auto ctx = tls_context();
      if (!ctx) {
        out.error = ctx.error();
        co_return failed(ec);
      }
      out.tls = std::make_shared<Conn<TlsWs>>(strand_, **ctx);
      ec = co_await upgrade(out.tls);
    } else {
      out.plain = std::make_shared<Conn<PlainWs>>(strand_);
      ec = co_await upgrade(out.plain);
    }
    if (ec || attempt->timed_out) co_return failed(ec);
    attempt->limit.cancel();
    co_return out;
  }

  template <class Ws>
  void start_read(const std::shared_ptr<Conn<Ws>>& conn) {
    conn->ws.async_read(conn->buffer,
                        asio::bind_executor(strand_, [conn, self = shared_from_this()](
                                                         beast::error_code ec, std::size_t) {
                          conn->read_done = true;
                          conn->read_ec = ec;
                          conn->read_text = conn->ws.got_text();
                          self->wake_.cancel();
                        }));
  }

  template <class Ws>
  auto write_done_handler(const std::shared_ptr<Conn<Ws>>& conn) {
    conn->writing = true;
    conn->write_done = false;
    return asio::bind_executor(strand_,
                               [conn, self = shared_from_this()](beast::error_code ec, auto&&...) {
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
  template <class Ws>
  asio::awaitable<void> close_gracefully(const std::shared_ptr<Conn<Ws>>& conn) {
    conn->ws.async_close(websocket::close_code::none, write_done_handler(conn));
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
    const LinkContext context{*args_.queue, args_.setup.db_path, args_.is_cloud};
    try {
      args_.setup.handler->handle(std::move(*message), context);
    } catch (const std::exception& e) {
      logf(kLog, "Host client: handling a server message failed: {}", e.what());
    } catch (...) {
      logf(kLog, "Host client: handling a server message failed");
    }
  }

  // The connected link: each cycle handles whichever comes first of the tick, the outbound
  // queue and the server, looked at in a random order so none is starved.
  template <class Ws>
  asio::awaitable<LoopEnd> serve(std::shared_ptr<Conn<Ws>> conn) {
    conn->ws.control_callback([c = conn.get()](websocket::frame_type, beast::string_view) {
      c->last_traffic = SteadyClock::now();
    });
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
        } else {
          co_await wait_until(write_deadline);
        }
        continue;
      }

      if (!greeting.empty()) {
        conn->out_text = link::serialize_host_message(greeting.front());
        greeting.pop_front();
        conn->ws.text(true);
        write_deadline = now + timings().write_limit;
        conn->ws.async_write(asio::buffer(conn->out_text), write_done_handler(conn));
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
          conn->ws.async_ping({}, write_done_handler(conn));
          continue;
        }
        cycle_deadline = now + timings().tick;
      } else if (pick == 1) {
        auto message = args_.queue->try_pop();
        if (!message) continue;
        conn->out_text = link::serialize_host_message(*message);
        conn->ws.text(true);
        write_deadline = now + timings().write_limit;
        conn->ws.async_write(asio::buffer(conn->out_text), write_done_handler(conn));
      } else {
        conn->read_done = false;
        conn->last_traffic = now;
        if (conn->read_ec) {
          logf(kLog, "Host client connection closed or errored. Reconnecting...");
          conn->drop();
          co_return LoopEnd::Lost;
        }
        if (conn->read_text) deliver(beast::buffers_to_string(conn->buffer.data()));
        conn->buffer.consume(conn->buffer.size());
        start_read(conn);
        cycle_deadline = SteadyClock::now() + timings().tick;
      }
    }
  }

  LinkRunArgs args_;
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
