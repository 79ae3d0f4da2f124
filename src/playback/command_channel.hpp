#pragma once
// A first-in-first-out channel of commands to one receiving thread, with any number of senders.
// A send never waits, so no sender, whatever lock it holds, is ever stuck behind a receiver that
// is busy or gone: a closed channel refuses at once with "sending on a closed channel".
//
// What a full channel does is the commands' `Folding`'s choice. The plain one bounds the channel
// to `kCapacity` waiting commands and refuses the next one with the channel's own text. A folding
// channel (the karaoke player's) tells setters from commands that must happen:
// - a setter (one value of one kind) replaces the waiting setter of its kind when nothing that
//   must happen stands between them, so a dragged slider keeps one command waiting, not
//   hundreds; the replaced value would have been overwritten before anyone heard it;
// - a command that must happen is never refused while the channel is open, and it may drop the
//   waiting commands it makes pointless (`supersedes`).
// Setters never fill such a channel (at most one per kind between two commands that must
// happen), so it is bounded by what its senders must do, not by how fast they drag.
#include <algorithm>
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

// Every command stands alone and must wait its turn: the channel is bounded.
struct PlainFolding {
  static constexpr bool kBounded = true;
  // The kind of a setter (0 and up), or -1 for a command that is never folded.
  template <typename T>
  static int setter_kind(const T&) {
    return -1;
  }
  // Whether `older`, still waiting, is pointless once `newer` is sent.
  template <typename T>
  static bool supersedes(const T&, const T&) {
    return false;
  }
};

template <typename T, typename Folding = PlainFolding>
class CommandChannel {
 public:
  static constexpr std::size_t kCapacity = 256;

  explicit CommandChannel(std::string full_text) : full_text_(std::move(full_text)) {}

  // Posts one command, folds it into a waiting one, or refuses it at once (closed, or a bounded
  // channel with kCapacity commands waiting).
  std::expected<void, std::string> send(T command) {
    {
      std::lock_guard g(mutex_);
      if (closed_) return std::unexpected(std::string(kClosedChannelText));
      if (fold(command)) return {};
      if (Folding::kBounded && queue_.size() >= kCapacity) return std::unexpected(full_text_);
      if (Folding::setter_kind(command) < 0)
        std::erase_if(queue_, [&](const T& older) { return Folding::supersedes(command, older); });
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
  // A setter takes the place of the waiting setter of its kind among the setters at the tail;
  // a command that must happen ends that run, so later setters queue behind it. Under mutex_.
  bool fold(T& command) {
    const int kind = Folding::setter_kind(command);
    if (kind < 0) return false;
    for (auto it = queue_.rbegin(); it != queue_.rend(); ++it) {
      const int waiting = Folding::setter_kind(*it);
      if (waiting < 0) return false;
      if (waiting == kind) {
        *it = std::move(command);
        return true;
      }
    }
    return false;
  }

  const std::string full_text_;
  mutable std::mutex mutex_;
  std::condition_variable not_empty_;
  std::deque<T> queue_;
  bool closed_ = false;
};

}  // namespace orv::playback
