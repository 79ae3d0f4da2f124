#pragma once
// Starting a host link from a command: the link hands every server message to the application's
// handler, reports its status to the command's event sink, tells the server the bans and the
// accepting state first on each connect, and then sends the live show's rotation.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_states.hpp"
#include "app/command_context.hpp"
#include "app/commands/server.hpp"
#include "hostlink/host_client.hpp"

namespace boost::asio {
class io_context;
}

namespace orv::app {

// A started link of the given kind on `io`. Never waits for the network. The link's message
// handler finds the states each server message needs in `states`, the whole registry.
std::shared_ptr<hostlink::HostClient> start_command_link(CommandContext& c, States& states,
                                                         const HostCommandOptions& options,
                                                         boost::asio::io_context& io, bool is_cloud,
                                                         std::filesystem::path db_path,
                                                         std::string url,
                                                         std::optional<std::string> bearer_token);

// What a link tells its server before anything else: the show's bans, then whether requests are
// taken. Either state may be gone (the application closing): its message is left out.
std::vector<link::HostMessage> link_greeting(LineShowState* show, LocalServerStateCell* server);

// Shuts a runtime taken out of the local server state down; the caller holds no lock.
void shut_down_runtime(std::shared_ptr<server::LinkRuntime> runtime);

// Stops the local server (with `drop_cloud_link`, the relay's host link too) and, once the
// runtime has written the phones' last word, shuts the runtime down if nothing else uses it. The
// links' tasks take the server state's lock, so the caller holds none.
void stop_local_server_and_runtime(LocalServerStateCell& cell, bool drop_cloud_link);

}  // namespace orv::app
