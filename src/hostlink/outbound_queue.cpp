#include "hostlink/outbound_queue.hpp"

#include <algorithm>
#include <variant>

namespace orv::hostlink {

namespace {

bool is_answer(const link::HostMessage& m) {
  return std::holds_alternative<link::LibraryResults>(m) ||
         std::holds_alternative<link::RemoteSearchResults>(m);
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
    if (std::holds_alternative<link::RotationUpdate>(message))
      std::erase_if(messages_, [](const link::HostMessage& waiting) {
        return std::holds_alternative<link::RotationUpdate>(waiting);
      });
    if (messages_.size() >= capacity_) return show::QueueOutcome::Full;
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
