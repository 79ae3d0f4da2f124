#pragma once
// Where a link hands each message a show server sent. The link calls `handle` once per message,
// in arrival order, on its own task, and reads nothing more from that server until the call
// returns; the LAN link and the relay link call it independently, possibly at the same time. The
// catalog searches (a phone's browsing, the remote page's song search) are the exception: they
// are handed over beside the link's task, several at once, and may end in any order.
#include <filesystem>

#include "link/host_message.hpp"
#include "link/server_message.hpp"
#include "show/host_links.hpp"

namespace orv::hostlink {

// The delivering link, as a handler sees it.
struct LinkContext {
  // The link's own outbound queue: replies and rotation snapshots caused by the message go back
  // here only. Use `reply`, which never waits and drops silently when the queue is full.
  show::HostLink& queue;
  // The catalog file the link was started with; lookups open their own connections on it.
  const std::filesystem::path& db_path;
  bool is_cloud = false;

  void reply(link::HostMessage message) const { (void)queue.try_queue(std::move(message)); }
};

class ServerMessageHandler {
 public:
  virtual ~ServerMessageHandler() = default;
  // Handles one message to the end. Refusals are replies, log lines or nothing; a failure throws,
  // and the link counts it (`HostLink::failed_messages`, the first also on stderr) and reads on.
  virtual void handle(link::ServerToHostMessage message, const LinkContext& link) = 0;
};

}  // namespace orv::hostlink
