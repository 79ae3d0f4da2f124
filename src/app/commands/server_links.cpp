/*
 * Builds and starts host links for the commands, and takes the local server and its runtime down
 * again. A link is given everything in one setup object before it starts: the event sink, the
 * show, the message handler and the greeting it sends on connecting. Stopping works in two stages,
 * first detaching things from the shared state under its lock, then waiting and shutting down with
 * the lock released.
 */
#include "app/commands/server_links.hpp"

#include "app/app_states.hpp"
#include "app/hostlink_dispatch.hpp"

namespace orv::app {

std::vector<link::HostMessage> link_greeting(LineShowState* show, LocalServerStateCell* server) {
  std::vector<link::HostMessage> first;
  // One lock at a time: the link's strand holds nothing else.
  if (show) first.emplace_back(link::SetBannedSingers{show->lock()->banned_singers});
  // The first lock was a temporary that ended with its own statement, so the two locks never
  // overlap and no lock order applies here.
  if (server) first.emplace_back(link::RequestsToggled{server->lock()->accepting_requests});
  return first;
}

std::shared_ptr<hostlink::HostClient> start_command_link(CommandContext& c, States& states,
                                                         const HostCommandOptions& options,
                                                         boost::asio::io_context& io, bool is_cloud,
                                                         std::filesystem::path db_path,
                                                         std::string url,
                                                         std::optional<std::string> bearer_token) {
  hostlink::LinkSetup setup;
  // The shell's sink outlives the application's states and so every link.
  setup.events = std::shared_ptr<EventSink>(std::shared_ptr<EventSink>(), &c.events());
  setup.show = states.shared<LineShowState>();
  setup.handler = make_server_message_handler(states, c.events());
  // The greeting holds weak pointers, so it does not keep the states alive. Each call turns them
  // into shared pointers that last until `link_greeting` returns, and a state already gone arrives
  // there as null.
  setup.greeting = [show = std::weak_ptr(states.shared<LineShowState>()),
                    server = std::weak_ptr(states.shared<LocalServerStateCell>())] {
    return link_greeting(show.lock().get(), server.lock().get());
  };
  setup.db_path = std::move(db_path);
  setup.extra_trusted_roots_pem = options.extra_trusted_roots_pem;
  setup.timings = options.timings;
  auto client = hostlink::new_host_client(is_cloud);
  // The setup is moved in here, so every field must be filled before this call.
  hostlink::start_host_client(*client, io, std::move(setup), std::move(url),
                              std::move(bearer_token));
  return client;
}

// A null runtime, as when something still uses it, is accepted and ignored.
void shut_down_runtime(std::shared_ptr<server::LinkRuntime> runtime) {
  if (runtime) runtime->shutdown();
}

void stop_local_server_and_runtime(LocalServerStateCell& cell, bool drop_cloud_link) {
  std::shared_ptr<server::LinkRuntime> runtime;
  std::shared_ptr<server::ServerState> stopped;
  {
    auto locked = cell.lock();
    stopped = server::shutdown_local_server(*locked);
    // Dropped before the runtime is asked for, so that this link no longer counts as a use of it.
    if (drop_cloud_link) server::drop_host_link(locked->cloud_client);
    runtime = server::release_idle_runtime(*locked);
  }
  // The wait is needed only when the runtime is about to end and a server was really stopped; it
  // is bounded by the limit, and the shutdown follows either way. Both shared pointers keep their
  // objects alive outside the lock.
  if (runtime && stopped) server::await_phones_released(*stopped, server::kPhonesLastWordLimit);
  shut_down_runtime(std::move(runtime));
}

}  // namespace orv::app
