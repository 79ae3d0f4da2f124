#pragma once
// The handle of one host link: the host's client connection to a show server, either its own
// local server on the venue network (the LAN link) or the vendor's relay (the relay link).
//
// Everything the rest of the application touches is here: queue messages on the handle (it is
// a `show::HostLink`; `show::queue_host_message` drops with one stderr line when the queue is
// full), read its status, start it once, stop it by raising its stop flag. The connection runs
// as a detached task on the given io_context (see link_run.cpp) and shares the handle's cells,
// so either side may be dropped first.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/events.hpp"
#include "core/guarded.hpp"
#include "hostlink/outbound_queue.hpp"
#include "hostlink/server_message_handler.hpp"
#include "show/host_links.hpp"
#include "show/show_state.hpp"

namespace boost::asio {
class io_context;
}

namespace orv::hostlink {

// The link's pacing. The defaults are the product's; tests shorten them.
struct LinkTimings {
  std::chrono::milliseconds tick{500};         // idle time before stop, watchdog and ping
  std::chrono::milliseconds watchdog{45'000};  // silence that means the link is dead
  std::chrono::milliseconds ping_every{15'000};
  std::chrono::milliseconds connect_limit{15'000};  // resolve, TCP, TLS and upgrade together
  std::chrono::milliseconds first_retry{1'000};
  std::chrono::milliseconds lan_retry_cap{60'000};
  std::chrono::milliseconds relay_retry_cap{20'000};
  std::chrono::milliseconds stop_poll{250};       // how often a retry wait looks at the stop flag
  std::chrono::milliseconds close_grace{1'000};   // for the close frame when stopping
  std::chrono::milliseconds write_limit{45'000};  // a send stuck this long drops the connection
};

// What a started link works with besides its address.
struct LinkSetup {
  std::shared_ptr<EventSink> events;              // status events; none: not emitted
  std::shared_ptr<show::LineShowState> show;      // none: no snapshot after connecting
  std::shared_ptr<ServerMessageHandler> handler;  // none: received messages are dropped
  // What the server must know before it hears anything else: written first on every connection,
  // before the queued messages and before anything received is handled. None: nothing first.
  std::function<std::vector<link::HostMessage>()> greeting;
  std::filesystem::path db_path;                       // handed to the handler
  std::optional<std::string> extra_trusted_roots_pem;  // trusted for wss beside the system's
  LinkTimings timings;
};

// The cells the handle shares with its running link.
struct LinkCells {
  std::atomic<bool> is_connected{false};
  std::atomic<bool> stop_requested{false};
  // Status events the event sink refused (it threw); the link goes on without them.
  std::atomic<std::uint64_t> lost_events{0};
  // Server messages the message handler failed on (it threw); the link reads on.
  std::atomic<std::uint64_t> failed_messages{0};
  Guarded<std::optional<std::string>> relay_show_id;
  Guarded<std::optional<std::string>> relay_show_code;
};

class HostClient final : public show::HostLink {
 public:
  explicit HostClient(bool is_cloud);

  // Never waits. Until the handle is started, and after its link has ended, messages are
  // refused as closed.
  show::QueueOutcome try_queue(link::HostMessage message) override;

  // Gives the handle a fresh queue (messages of the earlier queue are not carried over) and
  // spawns its link on `io`. Returns at once. A handle is started once.
  void start(boost::asio::io_context& io, LinkSetup setup, std::string url,
             std::optional<std::string> bearer_token);

  // Raises the stop flag and clears the connected flag; the link closes and ends at its next
  // check. Nothing waits for it.
  void stop() override;

  bool connected() const override { return is_connected(); }
  std::optional<std::string> show_id() const override { return relay_show_id(); }
  std::optional<std::string> show_code() const override { return relay_show_code(); }
  std::uint64_t lost_events() const override { return cells_->lost_events.load(); }
  std::uint64_t failed_messages() const override { return cells_->failed_messages.load(); }

  bool is_connected() const { return cells_->is_connected.load(); }
  bool stop_requested() const { return cells_->stop_requested.load(); }
  std::optional<std::string> relay_show_id() const;
  std::optional<std::string> relay_show_code() const;
  bool is_cloud() const { return is_cloud_; }

 private:
  const bool is_cloud_;
  std::shared_ptr<LinkCells> cells_;
  mutable std::mutex outbound_mutex_;
  std::shared_ptr<OutboundQueue> outbound_;
};

std::shared_ptr<HostClient> new_host_client(bool is_cloud);

inline void start_host_client(HostClient& client, boost::asio::io_context& io, LinkSetup setup,
                              std::string url, std::optional<std::string> bearer_token) {
  client.start(io, std::move(setup), std::move(url), std::move(bearer_token));
}

// The wait after `delay` failed attempts in a row: doubled, at most `cap`.
std::chrono::milliseconds next_retry_delay(std::chrono::milliseconds delay,
                                           std::chrono::milliseconds cap);

}  // namespace orv::hostlink
