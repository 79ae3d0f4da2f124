#include "hostlink/outbound_queue.hpp"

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

OutboundQueue::OutboundQueue(std::size_t capacity)
    : capacity_(capacity), answer_capacity_(4 * capacity) {}

std::shared_ptr<OutboundQueue> OutboundQueue::closed_queue() {
  auto queue = std::make_shared<OutboundQueue>();
  queue->close();
  return queue;
}

show::QueueOutcome OutboundQueue::try_queue(link::HostMessage message) {
  {
    std::lock_guard g(mutex_);
    if (closed_) return show::QueueOutcome::Closed;
    if (is_answer(message)) {
      if (answers_.size() >= answer_capacity_) {
        answers_.pop_front();
        logf("hostlink", "Host outbound queue full ({} pages pending) — the oldest page dropped",
             answer_capacity_);
      }
      answers_.push_back(std::move(message));
    } else {
      // A line snapshot replaces one still waiting: the server needs only the newest, and a busy
      // night's snapshots must not crowd the rest out of the queue. It is never refused for a
      // full queue either: it is at most one beyond the capacity, and without it the phones
      // would keep an old line until the next change.
      const bool snapshot = is_snapshot(message);
      if (snapshot) std::erase_if(messages_, is_snapshot);
      if (!snapshot && messages_.size() >= capacity_) {
        const auto folded = std::erase_if(messages_, is_carried_by_snapshot);
        if (folded > 0)
          logf("hostlink",
               "Host outbound queue full — {} waiting removals left to the line snapshot", folded);
        if (messages_.size() >= capacity_) {
          if (!is_carried_by_snapshot(message)) return show::QueueOutcome::Full;
          logf("hostlink", "Host outbound queue full — a removal left to the line snapshot");
          return show::QueueOutcome::Queued;
        }
      }
      messages_.push_back(std::move(message));
    }
  }
  if (wake_) wake_();
  return show::QueueOutcome::Queued;
}

std::optional<link::HostMessage> OutboundQueue::try_pop() {
  std::lock_guard g(mutex_);
  if (messages_.empty() && answers_.empty()) return std::nullopt;
  const bool answer = answers_.empty() ? false : messages_.empty() || answer_turn_;
  auto& line = answer ? answers_ : messages_;
  link::HostMessage m = std::move(line.front());
  line.pop_front();
  answer_turn_ = !answer;
  return m;
}

bool OutboundQueue::empty() const {
  std::lock_guard g(mutex_);
  return messages_.empty() && answers_.empty();
}

std::size_t OutboundQueue::size() const {
  std::lock_guard g(mutex_);
  return messages_.size() + answers_.size();
}

void OutboundQueue::close() {
  std::deque<link::HostMessage> dropped, dropped_answers;
  {
    std::lock_guard g(mutex_);
    closed_ = true;
    dropped.swap(messages_);
    dropped_answers.swap(answers_);
  }
}

bool OutboundQueue::closed() const {
  std::lock_guard g(mutex_);
  return closed_;
}

}  // namespace orv::hostlink
