#pragma once
// A host link: the host's connection to one show server (its own local server or the vendor's
// relay), as everything outside the host client sees it. The show, the local server's state and
// the commands all hold links by this one type; the host client implements it, and a bare
// outbound queue is a link that never connects and knows no show.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "link/host_message.hpp"

namespace orv::show {

inline constexpr std::size_t kHostOutboundCapacity = 256;

enum class QueueOutcome { Queued, Full, Closed };

class HostLink {
 public:
  virtual ~HostLink() = default;
  // Never blocks.
  virtual QueueOutcome try_queue(link::HostMessage message) = 0;

  // Whether the link is connected to its server right now.
  virtual bool connected() const { return false; }
  // Raises the link's stop flag and clears its connected flag; never waits for the link to end.
  virtual void stop() {}
  // What the relay told the link about this show ("show_connected"); none before that.
  virtual std::optional<std::string> show_id() const { return std::nullopt; }
  virtual std::optional<std::string> show_code() const { return std::nullopt; }
  // Status events of the link that the interface could not be given.
  virtual std::uint64_t lost_events() const { return 0; }
  // Messages from the server that the host failed to handle.
  virtual std::uint64_t failed_messages() const { return 0; }

  // `queue_host_message` on this link.
  void queue(link::HostMessage message);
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

}  // namespace orv::show
