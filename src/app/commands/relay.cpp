#include <fmt/format.h>

#include <boost/asio/io_context.hpp>

#include "app/app_states.hpp"
#include "app/command_context.hpp"
#include "app/commands/server.hpp"
#include "app/commands/server_links.hpp"
#include "core/text.hpp"
#include "hostlink/link_url.hpp"

namespace orv::app {

void register_relay_commands(CommandRegistry& registry, const HostCommandOptions& options) {
  registry.immediate(
      "connect_cloud_server", {"state", "dbPath"},
      [options](CommandContext& c, LocalServerStateCell& cell, DbStateCell& db,
                States& all) -> Result {
        auto base_url = c.arg<std::string>("baseUrl");
        auto token = c.arg<std::string>("token");
        auto gig_id = c.opt<std::string>("gigId");
        // The link could never connect to an address that is not a websocket URL; refused here, by
        // name, before the earlier link is stopped, rather than reported only on stderr.
        std::string url = hostlink::relay_host_url(base_url, gig_id);
        if (auto parsed = hostlink::parse_link_url(url);
            !parsed || !parsed->is_websocket() || !parsed->host || parsed->host->empty()) {
          return std::unexpected(fmt::format(
              "The relay address {} is not a ws:// or wss:// address ({})", echoed(base_url),
              parsed ? (parsed->is_websocket() ? "no host" : "scheme " + parsed->scheme)
                     : parsed.error()));
        }

        auto s = cell.lock();
        auto runtime = server::ensure_link_runtime(*s, options.runtime_workers);
        if (!runtime) return std::unexpected(runtime.error());
        // The earlier link ends at its next check; nothing waits for it.
        server::drop_host_link(s->cloud_client);
        auto db_path = db.lock()->db_path;
        // The gig id is percent-encoded as a query value: ordinary ids are unchanged, and an id
        // holding "&" or "#" cannot add to or cut the query.
        s->cloud_client = start_command_link(c, all, options, (*runtime)->io(), true,
                                             std::move(db_path), std::move(url), std::move(token));
        return nullptr;
      });

  registry.immediate("disconnect_cloud_server", {"state"},
                     [](CommandContext&, LocalServerStateCell& cell) -> Result {
                       std::shared_ptr<server::LinkRuntime> runtime;
                       {
                         auto s = cell.lock();
                         server::drop_host_link(s->cloud_client);
                         runtime = server::release_idle_runtime(*s);
                       }
                       shut_down_runtime(std::move(runtime));
                       return nullptr;
                     });
}

}  // namespace orv::app
