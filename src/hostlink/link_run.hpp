#pragma once
// The task behind a started HostClient: connect, authenticate, send the outbound queue, hand
// received messages to the handler, keep the link alive and reconnect. Only the handle starts it.
#include <memory>
#include <optional>
#include <string>

#include "hostlink/host_client.hpp"
#include "hostlink/outbound_queue.hpp"

namespace boost::asio {
class io_context;
}

namespace orv::hostlink {

struct LinkRunArgs {
  LinkSetup setup;
  std::string url;
  std::optional<std::string> bearer_token;
  std::shared_ptr<LinkCells> cells;
  bool is_cloud = false;
  std::shared_ptr<OutboundQueue> queue;  // the run is its only consumer and closes it on ending
};

// Hooks the run to its queue and spawns it, detached, on `io`. Returns at once.
void spawn_link_run(boost::asio::io_context& io, LinkRunArgs args);

}  // namespace orv::hostlink
