/*
 * Passes messages from senders that must not wait to a consumer that may. Senders get an outcome
 * at once, and the mutex guards both the deque and the closed flag.
 */
#include "show/host_links.hpp"

#include "core/log.hpp"

namespace orv::show {

void queue_host_message(HostLink& link, link::HostMessage message) {
  if (link.try_queue(std::move(message)) == QueueOutcome::Full)
    logf("hostlink", "Host outbound queue full ({} pending) — dropping message",
         kHostOutboundCapacity);
}

void HostLink::queue(link::HostMessage message) {
  queue_host_message(*this, std::move(message));
}

QueueOutcome HostOutboundQueue::try_queue(link::HostMessage message) {
  {
    std::lock_guard g(mutex_);
    // Tested before the capacity, so a queue both closed and full reports Closed and is dropped
    // without a log line.
    if (closed_) return QueueOutcome::Closed;
    if (queue_.size() >= capacity_) return QueueOutcome::Full;
    queue_.push_back(std::move(message));
  }
  ready_.notify_one();
  return QueueOutcome::Queued;
}

std::optional<link::HostMessage> HostOutboundQueue::pop(std::chrono::milliseconds timeout) {
  std::unique_lock l(mutex_);
  ready_.wait_for(l, timeout, [&] { return !queue_.empty() || closed_; });
  // Emptiness decides, not the closed flag: a queue closed with two messages yields both, then
  // none without waiting.
  if (queue_.empty()) return std::nullopt;
  link::HostMessage m = std::move(queue_.front());
  queue_.pop_front();
  return m;
}

void HostOutboundQueue::close() {
  {
    std::lock_guard g(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
}

std::size_t HostOutboundQueue::size() const {
  std::lock_guard g(mutex_);
  return queue_.size();
}

}  // namespace orv::show
