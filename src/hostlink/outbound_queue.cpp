#include "hostlink/outbound_queue.hpp"

#include <algorithm>
#include <variant>

#include "core/log.hpp"

namespace orv::hostlink {

namespace {

bool is_answer(const link::HostMessage& m) {
  return std::holds_alternative<link::LibraryResults>(m) ||
         std::holds_alternative<link::RemoteSearchResults>(m);
}

bool is_snapshot(const link::HostMessage& m) {
  return std::holds_alternative<link::RotationUpdate>(m);
}

// A removal's change to the line is carried by the line snapshot the host queues after it, from
// which a phone rebuilds its view: when the queue is full, the removals waiting give way.
bool is_carried_by_snapshot(const link::HostMessage& m) {
  return std::holds_alternative<link::SingerRemoved>(m);
}

}  // namespace

OutboundQueue::OutboundQueue(std::size_t capacity) : capacity_(capacity) {}

std::shared_ptr<OutboundQueue> OutboundQueue::closed_queue() {
  auto queue = std::make_shared<OutboundQueue>();
  queue->close();
  return queue;
}

show::QueueOutcome OutboundQueue::try_queue(link::HostMessage message) {
  {
    std::lock_guard g(mutex_);
    if (closed_) return show::QueueOutcome::Closed;
    // A line snapshot replaces one still waiting: the server needs only the newest, and a busy
    // night's snapshots must not crowd the answers to phones out of the queue.
    // It is never refused for a full queue either: it is at most one beyond the capacity, and
    // without it the phones would keep an old line until the next change.
    const bool snapshot = is_snapshot(message);
    if (snapshot) std::erase_if(messages_, is_snapshot);
    if (!snapshot && messages_.size() >= capacity_) {
      const auto folded = std::erase_if(messages_, is_carried_by_snapshot);
      if (folded > 0)
        logf("hostlink", "Host outbound queue full — {} waiting removals left to the line snapshot",
             folded);
      if (messages_.size() >= capacity_) {
        if (!is_carried_by_snapshot(message)) return show::QueueOutcome::Full;
        logf("hostlink", "Host outbound queue full — a removal left to the line snapshot");
        return show::QueueOutcome::Queued;
      }
    }
    if (is_answer(message)) {
      // A page of the catalog answers one phone and follows from nothing else on the link: it
      // goes out after the answers already waiting and ahead of the line's changes, which a
      // busy night queues faster than the server takes them.
      auto after =
          std::find_if(messages_.begin(), messages_.end(),
                       [](const link::HostMessage& waiting) { return !is_answer(waiting); });
      messages_.insert(after, std::move(message));
    } else {
      messages_.push_back(std::move(message));
    }
  }
  if (wake_) wake_();
  return show::QueueOutcome::Queued;
}

std::optional<link::HostMessage> OutboundQueue::try_pop() {
  std::lock_guard g(mutex_);
  if (messages_.empty()) return std::nullopt;
  link::HostMessage m = std::move(messages_.front());
  messages_.pop_front();
  return m;
}

bool OutboundQueue::empty() const {
  std::lock_guard g(mutex_);
  return messages_.empty();
}

std::size_t OutboundQueue::size() const {
  std::lock_guard g(mutex_);
  return messages_.size();
}

void OutboundQueue::close() {
  std::deque<link::HostMessage> dropped;
  {
    std::lock_guard g(mutex_);
    closed_ = true;
    dropped.swap(messages_);
  }
}

bool OutboundQueue::closed() const {
  std::lock_guard g(mutex_);
  return closed_;
}

}  // namespace orv::hostlink
