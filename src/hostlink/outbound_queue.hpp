#pragma once
// The outbound queue of one host link: many producers, one consumer (the link's run), bounded at
// 256 messages, of which at most one line snapshot (a newer one replaces it, as it goes to the
// end). Catalog pages for phones and the remote page go ahead of everything but earlier pages.
// Putting a message never waits; the consumer is told through a wake-up hook instead of blocking a
// thread on the queue.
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
  explicit OutboundQueue(std::size_t capacity = show::kHostOutboundCapacity);

  // A queue whose consumer is already gone: everything put on it is dropped.
  static std::shared_ptr<OutboundQueue> closed_queue();

  show::QueueOutcome try_queue(link::HostMessage message) override;

  // Consumer side. Called after every accepted message, outside the queue's lock; set once
  // before the queue is shared.
  void set_wake(std::function<void()> wake) { wake_ = std::move(wake); }
  std::optional<link::HostMessage> try_pop();
  bool empty() const;
  std::size_t size() const;
  // The consumer is gone: later messages are refused as closed; waiting ones are discarded.
  void close();
  bool closed() const;

 private:
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::deque<link::HostMessage> messages_;
  bool closed_ = false;
  std::function<void()> wake_;
};

}  // namespace orv::hostlink
