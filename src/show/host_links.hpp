#pragma once
// The host's links to the show servers as the show sees them: somewhere to queue a message
// without waiting. The host client owns the other end of each link and drains it.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "link/host_message.hpp"

namespace orv::show {

inline constexpr std::size_t kHostOutboundCapacity = 256;

enum class QueueOutcome { Queued, Full, Closed };

class HostLink {
 public:
  virtual ~HostLink() = default;
  // Never blocks.
  virtual QueueOutcome try_queue(link::HostMessage message) = 0;
};

// Queues one message on the link; a full queue drops it with one stderr line, a closed link
// drops it silently. Never blocks and never fails to its caller.
void queue_host_message(HostLink& link, link::HostMessage message);

// A bounded outbound queue (capacity 256) for one link.
class HostOutboundQueue final : public HostLink {
 public:
  explicit HostOutboundQueue(std::size_t capacity = kHostOutboundCapacity) : capacity_(capacity) {}

  QueueOutcome try_queue(link::HostMessage message) override;

  // The consumer's side: the oldest message, waiting up to `timeout` for one.
  std::optional<link::HostMessage> pop(std::chrono::milliseconds timeout = {});
  // No more messages are taken; those queued can still be popped.
  void close();
  std::size_t size() const;

 private:
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<link::HostMessage> queue_;
  bool closed_ = false;
};

// The links the local server state holds, each present only while it runs. Take its lock after
// the live show's lock, never before.
struct HostLinks {
  std::shared_ptr<HostLink> local;  // to the local server
  std::shared_ptr<HostLink> relay;  // to the vendor's relay
};

// Queues the message on the local server link, then on the relay link.
void queue_to_show_servers(const HostLinks& links, const link::HostMessage& message);

}  // namespace orv::show
