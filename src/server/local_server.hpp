#pragma once
// The host application's handle of the one local server it may run: starting it (address
// choice, a fresh server state and pairing token, the bound listener, the host application's own
// LAN link to "/host"), stopping it with a notice to every phone, and the records the server
// commands answer with.
//
// The application keeps one `orv::Guarded<LocalServerState>`; start takes that lock for the
// whole start, stop and the announcement expect it held. Nothing here waits on a task of the
// runtime while that lock is held: the runtime's tasks (the host links' message handling) take
// the same lock.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/connection.hpp"
#include "core/events.hpp"
#include "core/guarded.hpp"
#include "link/host_message.hpp"
#include "server/link_runtime.hpp"
#include "server/net_addresses.hpp"
#include "server/options.hpp"
#include "server/router.hpp"
#include "server/server_state.hpp"
#include "show/host_links.hpp"

namespace boost::asio {
class io_context;
}

namespace orv::server {

inline constexpr std::string_view kNetworkUnavailableText =
    "The selected singer network is unavailable. Open Settings \u2192 Shows and select a "
    "connected network.";
inline constexpr std::string_view kServerNotRunningText = "Local server is not running";
inline constexpr std::string_view kShowEndedText = "The host ended the show.";
inline constexpr std::string_view kRuntimeNotRunningText = "Local server runtime is not running";

// What the LAN link is started with: the runtime, the database file and
// "ws://127.0.0.1:{port}/host?token={token}".
struct LanLinkRequest {
  boost::asio::io_context& io;
  std::filesystem::path db_path;
  std::string url;
};
using LanLinkStarter = std::function<std::shared_ptr<show::HostLink>(const LanLinkRequest&)>;

struct LocalServerState {
  // Where the server and both links run; made by the first start or relay link, discarded once
  // neither needs it (`release_idle_runtime`).
  std::shared_ptr<LinkRuntime> runtime;
  std::shared_ptr<ServerState> server;
  std::optional<ShutdownSender> shutdown;
  std::optional<std::string> addr;  // "{ip}:{port}" as phones are told
  std::optional<bool> kiosk_only;   // the running server's mode
  std::shared_ptr<show::HostLink> lan_client;
  std::shared_ptr<show::HostLink> cloud_client;  // set by the cloud relay commands
  // What the operator last told the servers about song requests; a link that connects tells
  // its server again.
  bool accepting_requests = true;
  // Where the operator's windows hear that the line changed: every fresh snapshot of the line,
  // sent or not (there may be no link), is announced there too. None: nobody is told.
  orv::EventSink* line_events = nullptr;
};

struct StartOptions {
  ServerOptions server;
  // Where the address probe's UDP socket is connected (no packet is sent).
  std::string probe_target = "1.1.1.1";
  std::uint16_t probe_port = 80;
  // The vendor's public singer site, for the cloud join link.
  std::string singer_site_base = "https://sing.orvella.app";
};

// Everything a start needs from the application.
struct StartContext {
  unsigned runtime_workers = 0;  // of a runtime the start creates; 0: one per processor
  std::optional<std::filesystem::path> resource_dir;  // holds "singer-www" when installed
  orv::Guarded<catalog::DbState>* db = nullptr;       // its path is handed to the LAN link
  LanLinkStarter start_lan_link;                      // none: no LAN link is started
  StartOptions options;
  // The interface list, replaceable for tests; defaults to list_local_ipv4_addrs.
  std::function<std::vector<Ipv4>()> list_addresses;
};

struct ServerInfo {
  std::string addr;
  std::uint16_t port = 0;
  std::string qr_data;  // "ws://{addr}/singer", or empty without a usable LAN address
  bool connected = false;
  std::optional<std::string> cloud_qr_data;
  std::optional<std::string> cloud_show_code;
  bool kiosk_only = false;
  // Status events of the LAN and relay links that the interface could not be given.
  std::uint64_t lost_link_events = 0;
  // Messages from the servers of those links that the host failed to handle.
  std::uint64_t failed_link_messages = 0;
};

struct RemotePairingInfo {
  std::string url;  // "http://{addr}/remote#token={token}"
  std::string addr;
};

// Starts the server, or answers the running one unchanged when it runs in the same kiosk mode
// (a different mode restarts it). Binds on the calling thread, so it returns once the listener
// is bound (or the start failed) without waiting on a runtime worker.
std::expected<ServerInfo, std::string> start_lan_server(const StartContext& ctx,
                                                        orv::Guarded<LocalServerState>& handle,
                                                        std::uint16_t port,
                                                        std::optional<std::string> preferred_ip,
                                                        bool kiosk_only = false);

// A fresh pairing token: a version-4 UUID from the system's cryptographic random source, so
// that no id the server hands out can lead to it.
std::string new_remote_token();

// With the lock held: the runtime, created when there is none. The error is the system's text.
std::expected<LinkRuntime*, std::string> ensure_link_runtime(LocalServerState& s,
                                                             unsigned workers = 0);
// With the lock held: takes the runtime out when no server and no link needs it any more. The
// caller shuts it down after releasing the lock.
std::shared_ptr<LinkRuntime> release_idle_runtime(LocalServerState& s);
// Stops the link and drops the handle.
void drop_host_link(std::shared_ptr<show::HostLink>& link);

// With the lock held: tells every phone the show has ended, stops the LAN link and the
// listener, and lets the open sockets close after that notice. Leaves the runtime and the relay
// link alone. Never fails. Answers the stopped server, if one ran.
std::shared_ptr<ServerState> shutdown_local_server(LocalServerState& s);

// How long a stop that also ends the runtime waits for the phones' last word.
inline constexpr std::chrono::milliseconds kPhonesLastWordLimit{1000};

// Without the lock: waits until every phone of a stopped server has been written what was queued
// for it (the show's end) and let go, or `limit` has passed. A runtime shut down at once would cut
// those writes off, and a phone would take the end of the show for a dropped connection. True
// when no phone was left.
bool await_phones_released(const ServerState& stopped, std::chrono::milliseconds limit);

// With the lock held: sends "http://{ip}:{port}/" (or null) to the cloud relay link, if held.
void announce_lan_join_url(LocalServerState& s);

// With the lock held: the info of the running server, none when no server runs.
std::optional<ServerInfo> running_server_info(const LocalServerState& s,
                                              const StartOptions& options);
std::expected<RemotePairingInfo, std::string> remote_pairing_info(const LocalServerState& s);

// "ws://{ip}:{port}/singer" when `addr` reads as a usable LAN address with a port, else empty.
std::string qr_data_for(std::string_view addr);

nlohmann::ordered_json serialize_server_info(const ServerInfo& info);
nlohmann::ordered_json serialize_remote_pairing_info(const RemotePairingInfo& info);
// The command answers: the record as JSON, or the error text unchanged.
std::expected<nlohmann::ordered_json, std::string> respond_server_info(
    const std::expected<ServerInfo, std::string>& result);
std::expected<nlohmann::ordered_json, std::string> respond_remote_pairing_info(
    const std::expected<RemotePairingInfo, std::string>& result);

}  // namespace orv::server
