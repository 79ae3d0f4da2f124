#pragma once
// The outbound queue of one host link: many producers, one consumer (the link's run). Putting a
// message never waits; the consumer is told through a wake-up hook instead of blocking a thread
// on the queue.
//
// Two lines wait in it. The answers to phones and to the remote page (catalog pages) are one: a
// page answers one question, follows from nothing else on the link and somebody waits for it, so
// a full queue never refuses it; it has room of its own, and only when that is full too does the
// oldest page, whose asker has waited longest, give way. Everything else is the other, in order,
// bounded at 256 messages, of which at most one line snapshot (a newer one replaces it, as it
// goes to the end). The consumer takes from the two in turn, so neither holds the other up: a
// page waits behind the pages before it and as many of the other messages, and a flood of pages
// never keeps the line's changes from the server.
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "link/host_message.hpp"
#include "show/host_links.hpp"

namespace orv::hostlink {

class OutboundQueue final : public show::HostLink {
 public:
  // Room for `capacity` messages in order and, beside them, for four times as many pages.
  explicit OutboundQueue(std::size_t capacity = show::kHostOutboundCapacity);

  // A queue whose consumer is already gone: everything put on it is dropped.
  static std::shared_ptr<OutboundQueue> closed_queue();

  show::QueueOutcome try_queue(link::HostMessage message) override;

  // Consumer side. Called after every accepted message, outside the queue's lock; set once
  // before the queue is shared.
  void set_wake(std::function<void()> wake) { wake_ = std::move(wake); }
  std::optional<link::HostMessage> try_pop();
  bool empty() const;
  std::size_t size() const;  // both lines
  // The consumer is gone: later messages are refused as closed; waiting ones are discarded.
  void close();
  bool closed() const;

 private:
  const std::size_t capacity_;
  const std::size_t answer_capacity_;
  mutable std::mutex mutex_;
  std::deque<link::HostMessage> messages_;  // in order
  std::deque<link::HostMessage> answers_;   // catalog pages, in order
  bool answer_turn_ = true;                 // whose turn it is when both lines wait
  bool closed_ = false;
  std::function<void()> wake_;
};

}  // namespace orv::hostlink
