/*
 * Registers the commands that start, stop and describe the local server, list the network adapters
 * and count connected singers, and gathers all host command groups behind one call. The handlers
 * share the local server cell: what a start or stop leaves there is what the later queries read.
 * Starting goes through a context that carries the options, the database cell and a callback for
 * making the host's own link to the new server. A query made while no server runs is answered with
 * null or zero, not an error.
 */
#include "app/commands/server.hpp"

#include <boost/asio/io_context.hpp>

#include "app/app_states.hpp"
#include "app/command_context.hpp"
#include "app/commands/server_links.hpp"
#include "core/text.hpp"
#include "server/net_addresses.hpp"

namespace orv::app {

namespace {

// The answer when the cell holds a server but no runtime; with no server at all the count is
// simply 0.
constexpr std::string_view kNoServerText = "Server not running";

}  // namespace

// The handlers that need the options capture a copy, because they run long after this call and the
// caller's object may be a temporary, as the default argument of `register_host_commands` is.
void register_server_commands(CommandRegistry& registry, const HostCommandOptions& options) {
  registry.immediate("start_local_server", {"state", "dbPath"},
                     [options](CommandContext& c, LocalServerStateCell& cell, DbStateCell& db,
                               States& all) -> Result {
                       const auto port = c.arg<std::uint16_t>("port");
                       auto preferred = c.opt<std::string>("preferredIp");
                       const bool kiosk = c.opt<bool>("forceKiosk").value_or(false);

                       server::StartContext ctx;
                       ctx.runtime_workers = options.runtime_workers;
                       ctx.resource_dir = options.resource_dir;
                       ctx.db = &db;
                       ctx.options = options.start;
                       // Makes the LAN link on the io context the request names: `false` selects
                       // the LAN kind, and no bearer token is passed. The command context and the
                       // states are captured by reference, so the callback must not be called
                       // after this command has returned.
                       ctx.start_lan_link = [&c, &all, &options](const server::LanLinkRequest& r) {
                         return start_command_link(c, all, options, r.io, false, r.db_path, r.url,
                                                   std::nullopt);
                       };
                       return server::respond_server_info(
                           server::start_lan_server(ctx, cell, port, std::move(preferred), kiosk));
                     });

  registry.immediate("stop_local_server", {"state"},
                     [](CommandContext&, LocalServerStateCell& cell) -> Result {
                       // `false` leaves the relay's link in place, so stopping the local server
                       // does not disconnect the relay.
                       stop_local_server_and_runtime(cell, false);
                       return nullptr;
                     });

  registry.immediate("get_server_info", {"state"},
                     [options](CommandContext&, LocalServerStateCell& cell) -> Result {
                       // The lock lasts until the end of this statement: the info is gathered
                       // under it and turned into JSON after it is released.
                       auto info = server::running_server_info(*cell.lock(), options.start);
                       if (!info) return nullptr;
                       return server::serialize_server_info(*info);
                     });

  registry.immediate("list_network_interfaces", [options](CommandContext&) -> Result {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    const auto adapters =
        options.list_adapters ? options.list_adapters() : server::list_adapter_addresses();
    for (const auto& entry : server::network_interface_entries(adapters)) {
      nlohmann::ordered_json row;
      // An adapter name comes from the system and may hold invalid UTF-8, which the JSON library
      // refuses to write out by default, so it is cleaned first.
      row["name"] = sanitize_utf8(entry.name);
      row["ip"] = entry.ip;
      out.push_back(std::move(row));
    }
    return out;
  });

  registry.immediate("get_connected_singers", {"state"},
                     [](CommandContext&, LocalServerStateCell& cell) -> Result {
                       std::shared_ptr<server::ServerState> running;
                       {
                         auto s = cell.lock();
                         if (!s->server) return 0;
                         if (!s->runtime) return std::unexpected(std::string(kNoServerText));
                         // The shared pointer keeps the server alive for the count below, even if
                         // another command stops it once the lock is released.
                         running = s->server;
                       }
                       // Counted after the local server state is released: the count takes the
                       // server's own reader lock, which its connections hold while they wait for
                       // nothing of ours.
                       return running->read_connected_singers();
                     });
}

void register_host_commands(CommandRegistry& registry, const HostCommandOptions& options) {
  register_server_commands(registry, options);
  register_pairing_commands(registry, options);
  register_relay_commands(registry, options);
  register_show_control_commands(registry);
  register_hotspot_commands(registry, options);
}

}  // namespace orv::app
