// hotspot_control: the arguments are checked by the server library, the script runs on the
// blocking pool, and the status is answered as the interface reads it.
#include "server/hotspot.hpp"

#include <memory>
#include <string>

#include "app/command_context.hpp"
#include "app/commands/server.hpp"

namespace orv::app {

void register_hotspot_commands(CommandRegistry& registry, const HostCommandOptions& options) {
  registry.task("hotspot_control", "", [options](CommandContext& c) -> Result {
    server::HotspotArgs args;
    args.action = c.arg<std::string>("action");
    args.preferred_ip = c.opt<std::string>("preferredIp");
    args.ssid = c.opt<std::string>("ssid");
    args.password = c.opt<std::string>("password");
    auto runner =
        options.hotspot_runner ? options.hotspot_runner() : server::default_hotspot_runner();
    auto ran = c.blocking([&] { return server::hotspot_control(args, *runner); });
    if (!ran) return std::unexpected(std::string(server::kHotspotWorkerStoppedText));
    if (!*ran) return std::unexpected(std::move(ran->error()));
    return server::hotspot_status_json(**ran);
  });
}

}  // namespace orv::app
