#pragma once
// A bounded first-in-first-out channel of commands to one receiving thread, with any number of
// senders. A send never waits: a full channel refuses the command at once with its own text, a
// closed one with "sending on a closed channel". So no sender, whatever lock it holds, is ever
// stuck behind a receiver that is busy or gone.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orv::playback {

// What a send answers once the receiver has ended.
inline constexpr const char* kClosedChannelText = "sending on a closed channel";

template <typename T>
class CommandChannel {
 public:
  static constexpr std::size_t kCapacity = 256;

  explicit CommandChannel(std::string full_text) : full_text_(std::move(full_text)) {}

  // Posts one command, or refuses it at once (closed, or kCapacity commands waiting).
  std::expected<void, std::string> send(T command) {
    {
      std::lock_guard g(mutex_);
      if (closed_) return std::unexpected(std::string(kClosedChannelText));
      if (queue_.size() >= kCapacity) return std::unexpected(full_text_);
      queue_.push_back(std::move(command));
    }
    not_empty_.notify_one();
    return {};
  }

  // The receiver's side: the oldest command, waiting up to `timeout` for one. None on time-out
  // and at once once closed.
  std::optional<T> receive(std::chrono::milliseconds timeout = {}) {
    std::unique_lock g(mutex_);
    if (!not_empty_.wait_for(g, timeout, [&] { return closed_ || !queue_.empty(); }) ||
        queue_.empty())
      return std::nullopt;
    T out = std::move(queue_.front());
    queue_.pop_front();
    return out;
  }

  // Everything waiting now, oldest first.
  std::vector<T> drain() {
    std::lock_guard g(mutex_);
    std::vector<T> out(std::make_move_iterator(queue_.begin()),
                       std::make_move_iterator(queue_.end()));
    queue_.clear();
    return out;
  }

  // The receiver is gone: what waits is dropped and every later send fails. Never waits.
  void close() {
    std::deque<T> dropped;
    {
      std::lock_guard g(mutex_);
      closed_ = true;
      dropped.swap(queue_);
    }
    not_empty_.notify_all();
  }

  bool closed() const {
    std::lock_guard g(mutex_);
    return closed_;
  }

  std::size_t size() const {
    std::lock_guard g(mutex_);
    return queue_.size();
  }

 private:
  const std::string full_text_;
  mutable std::mutex mutex_;
  std::condition_variable not_empty_;
  std::deque<T> queue_;
  bool closed_ = false;
};

}  // namespace orv::playback
