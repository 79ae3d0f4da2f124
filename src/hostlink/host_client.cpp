/*
 * Passes messages and status between callers and a link running on an io_context. Messages go
 * through a queue that start() replaces; status and the stop request go through the shared cells.
 */
#include "hostlink/host_client.hpp"

#include "hostlink/link_run.hpp"

namespace orv::hostlink {

HostClient::HostClient(bool is_cloud)
    : is_cloud_(is_cloud),
      cells_(std::make_shared<LinkCells>()),
      outbound_(OutboundQueue::closed_queue()) {}

std::shared_ptr<HostClient> new_host_client(bool is_cloud) {
  return std::make_shared<HostClient>(is_cloud);
}

show::QueueOutcome HostClient::try_queue(link::HostMessage message) {
  std::shared_ptr<OutboundQueue> queue;
  {
    // Only the pointer is copied under the lock; the copy keeps the queue alive if start() swaps
    // it meanwhile.
    std::lock_guard g(outbound_mutex_);
    queue = outbound_;
  }
  return queue->try_queue(std::move(message));
}

void HostClient::start(boost::asio::io_context& io, LinkSetup setup, std::string url,
                       std::optional<std::string> bearer_token) {
  auto queue = std::make_shared<OutboundQueue>();
  LinkRunArgs args{std::move(setup), std::move(url), std::move(bearer_token),
                   cells_,           is_cloud_,      queue};
  spawn_link_run(io, std::move(args));
  // Published only after spawn_link_run has hooked the queue's wake, so no message is queued
  // before the link can be woken.
  std::lock_guard g(outbound_mutex_);
  outbound_ = std::move(queue);
}

void HostClient::stop() {
  cells_->stop_requested = true;
  cells_->is_connected = false;
}

std::optional<std::string> HostClient::relay_show_id() const {
  return *cells_->relay_show_id.lock();
}

std::optional<std::string> HostClient::relay_show_code() const {
  return *cells_->relay_show_code.lock();
}

}  // namespace orv::hostlink
