/*
 * Serves the two commands behind remote pairing: one reads the pairing details out of the server
 * state, the other swaps the token for a new one. The swap needs a running server, then replaces
 * the server's token, drops the LAN link and starts another on the same runtime. Both work under
 * the server state's lock.
 */
#include <fmt/format.h>

#include <boost/asio/io_context.hpp>

#include "app/app_states.hpp"
#include "app/command_context.hpp"
#include "app/commands/server.hpp"
#include "app/commands/server_links.hpp"
#include "hostlink/link_url.hpp"
#include "server/net_addresses.hpp"

namespace orv::app {

void register_pairing_commands(CommandRegistry& registry, const HostCommandOptions& options) {
  registry.immediate(
      "get_remote_pairing_info", {"state"},
      [](CommandContext&, LocalServerStateCell& cell) -> Result {
        return server::respond_remote_pairing_info(server::remote_pairing_info(*cell.lock()));
      });

  // The options are captured by value because the handler runs long after the reference passed in
  // here may be gone.
  registry.immediate("regenerate_remote_token", {"state", "dbPath"},
                     [options](CommandContext& c, LocalServerStateCell& cell, DbStateCell& db,
                               States& all) -> Result {
                       // Held until the handler returns, so no other holder of this lock sees the
                       // new token beside the old LAN link.
                       auto s = cell.lock();
                       // Checked before a token is made: with the server stopped, the old token
                       // stays as it was.
                       if (!s->addr || !s->server)
                         return std::unexpected(std::string(server::kServerNotRunningText));

                       // Every remote page paired with the old token, and the LAN link, end at
                       // their next message; the LAN link is started again with the new one.
                       std::string token = server::new_remote_token();
                       s->server->replace_remote_token(token);
                       server::drop_host_link(s->lan_client);

                       const auto addr = server::parse_ipv4_socket_address(*s->addr);
                       if (!addr)
                         return std::unexpected(std::string("invalid socket address syntax"));
                       if (!s->runtime)
                         return std::unexpected(std::string(server::kRuntimeNotRunningText));
                       auto db_path = db.lock()->db_path;
                       // The token already travels inside the URL, so the separate token argument
                       // stays empty.
                       s->lan_client = start_command_link(
                           c, all, options, s->runtime->io(), false, std::move(db_path),
                           hostlink::lan_host_url(addr->second, token), std::nullopt);
                       return server::serialize_remote_pairing_info(server::RemotePairingInfo{
                           fmt::format("http://{}/remote#token={}", *s->addr, token), *s->addr});
                     });
}

}  // namespace orv::app
