#pragma once
// The commands that run the host's show servers: the local server on the venue network and its
// pairing with the remote page (server.cpp, pairing.cpp), the link to the vendor's relay
// (relay.cpp), and the show controls sent to both (show_control.cpp).
//
// Lock order: the live show before the local server state, the local server state before the
// database state (their lock ranks check it). No command holds the local server state while it
// waits on the links' runtime: the links' message handling takes that lock on the runtime's
// workers.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/command_registry.hpp"
#include "hostlink/host_client.hpp"
#include "server/local_server.hpp"
#include "server/net_addresses.hpp"

namespace orv::server {
class HotspotDriver;  // server/hotspot.hpp
}

namespace orv::app {

struct HostCommandOptions {
  server::StartOptions start;  // the listener, the address probe and the singer site's base
  std::optional<std::filesystem::path> resource_dir;  // holds "singer-www" when installed
  unsigned runtime_workers = 0;                       // 0: one per processor
  hostlink::LinkTimings timings;
  std::optional<std::string> extra_trusted_roots_pem;  // for a relay with a private certificate
  // The adapters list_network_interfaces chooses from; none: the system's.
  std::function<std::vector<server::AdapterAddress>()> list_adapters;
  // What hotspot_control drives; none: this machine's hotspot (default_hotspot_runner).
  std::function<std::unique_ptr<server::HotspotDriver>()> hotspot_runner;
};

// start_local_server, stop_local_server, get_server_info, list_network_interfaces,
// get_connected_singers.
void register_server_commands(CommandRegistry& registry, const HostCommandOptions& options);
// get_remote_pairing_info, regenerate_remote_token.
void register_pairing_commands(CommandRegistry& registry, const HostCommandOptions& options);
// connect_cloud_server, disconnect_cloud_server.
void register_relay_commands(CommandRegistry& registry, const HostCommandOptions& options);
// reject_singer_request, toggle_requests_accepting, get_requests_accepting, resend_show_state,
// ban_singer, unban_singer, list_banned_singers.
void register_show_control_commands(CommandRegistry& registry);

// hotspot_control.
void register_hotspot_commands(CommandRegistry& registry, const HostCommandOptions& options);

// All of the above.
void register_host_commands(CommandRegistry& registry, const HostCommandOptions& options = {});

}  // namespace orv::app
