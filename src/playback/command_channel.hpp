#pragma once
// A first-in-first-out channel of commands to one receiving thread, with any number of senders.
// A send never waits, so no sender, whatever lock it holds, is ever stuck behind a receiver that
// is busy or gone: a closed channel refuses at once with "sending on a closed channel".
//
// What a send does to the commands already waiting is the commands' `Folding`'s choice: walking
// back from the newest waiting command, each one is passed over (the new command does not depend
// on it), dropped (the new command makes it pointless), replaced in its place by the new command
// (a newer value of the same setting), or a barrier that ends the walk. A command that was not
// put in a waiting one's place queues at the tail. The plain folding folds nothing and bounds the
// channel to `kCapacity` waiting commands, refusing the next one with the channel's own text; a
// folding channel (the karaoke player's) keeps what must happen and folds what would have been
// overwritten before anyone heard it, so it stays small under bursts without a bound of its own.
//
// The waiting commands live in a ring of slots made once for `kCapacity` commands: a burst
// allocates nothing for its place in the line. An unbounded channel grows the ring while more
// must wait, and gives that room back as soon as the line is empty again.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace orv::playback {

// What a send answers once the receiver has ended.
inline constexpr const char* kClosedChannelText = "sending on a closed channel";

// What a new command does to one that still waits (see the file's comment).
enum class Fold { Barrier, Pass, Drop, Replace };

// Every command stands alone and must wait its turn: the channel is bounded.
struct PlainFolding {
  static constexpr bool kBounded = true;
  template <typename T>
  static Fold fold(const T& /*newer*/, const T& /*older*/) {
    return Fold::Barrier;
  }
};

template <typename T, typename Folding = PlainFolding>
class CommandChannel {
 public:
  static constexpr std::size_t kCapacity = 256;

  explicit CommandChannel(std::string full_text)
      : full_text_(std::move(full_text)), slots_(kCapacity) {}

  // Posts one command, folding it into the waiting ones, or refuses it at once (closed, or a
  // bounded channel with kCapacity commands waiting).
  std::expected<void, std::string> send(T command) {
    {
      std::lock_guard g(mutex_);
      if (closed_) return std::unexpected(std::string(kClosedChannelText));
      if (Folding::kBounded && count_ >= kCapacity) return std::unexpected(full_text_);
      if (!fold(command)) push_back(std::move(command));
    }
    not_empty_.notify_one();
    return {};
  }

  // The receiver's side: the oldest command, waiting up to `timeout` for one. None on time-out,
  // once `stop` is requested, and at once once closed.
  std::optional<T> receive(std::chrono::nanoseconds timeout = {}, std::stop_token stop = {}) {
    std::unique_lock g(mutex_);
    not_empty_.wait_for(g, stop, timeout, [&] { return closed_ || count_ > 0; });
    if (count_ == 0 || stop.stop_requested()) return std::nullopt;
    return pop_front();
  }

  // Everything waiting now, oldest first.
  std::vector<T> drain() {
    std::lock_guard g(mutex_);
    std::vector<T> out;
    out.reserve(count_);
    while (count_ > 0) out.push_back(pop_front());
    return out;
  }

  // The receiver is gone: what waits is dropped and every later send fails. Never waits.
  void close() {
    std::vector<T> dropped;
    {
      std::lock_guard g(mutex_);
      closed_ = true;
      dropped.swap(slots_);
      head_ = 0;
      count_ = 0;
    }
    not_empty_.notify_all();
  }

  bool closed() const {
    std::lock_guard g(mutex_);
    return closed_;
  }

  std::size_t size() const {
    std::lock_guard g(mutex_);
    return count_;
  }

  // Whether a waiting command would have dropped `taken`, the command the receiver is applying,
  // had `taken` still waited at the head of the line: the receiver may then stop it halfway.
  bool drops_taken(const T& taken) const {
    std::lock_guard g(mutex_);
    for (std::size_t j = 0; j < count_; ++j) {
      const T& newer = at(j);
      if (Folding::fold(newer, taken) != Fold::Drop) continue;
      bool reaches = true;
      for (std::size_t i = j; reaches && i-- > 0;) {
        const Fold f = Folding::fold(newer, at(i));
        reaches = f == Fold::Pass || f == Fold::Drop;
      }
      if (reaches) return true;
    }
    return false;
  }

  // The commands the ring has room for now (kCapacity at rest).
  std::size_t room() const {
    std::lock_guard g(mutex_);
    return slots_.size();
  }

 private:
  // Applies the folding rules to the waiting commands, newest first; true when `command` took a
  // waiting one's place. Under mutex_.
  bool fold(T& command) {
    for (std::size_t i = count_; i-- > 0;) {
      switch (Folding::fold(command, at(i))) {
        case Fold::Barrier:
          return false;
        case Fold::Pass:
          break;
        case Fold::Drop:
          erase(i);
          break;
        case Fold::Replace:
          at(i) = std::move(command);
          return true;
      }
    }
    return false;
  }

  T& at(std::size_t i) { return slots_[(head_ + i) % slots_.size()]; }
  const T& at(std::size_t i) const { return slots_[(head_ + i) % slots_.size()]; }

  void push_back(T command) {
    if (count_ == slots_.size()) {
      // Only an unbounded channel gets here: the ring doubles, oldest first from slot 0.
      std::vector<T> grown(slots_.size() * 2);
      for (std::size_t i = 0; i < count_; ++i) grown[i] = std::move(at(i));
      slots_.swap(grown);
      head_ = 0;
    }
    at(count_) = std::move(command);
    ++count_;
  }

  T pop_front() {
    T out = std::move(slots_[head_]);
    slots_[head_] = T{};
    head_ = (head_ + 1) % slots_.size();
    --count_;
    if (count_ == 0) {
      head_ = 0;
      // The room a long line needed is given back once it has gone.
      if (slots_.size() > kCapacity) std::vector<T>(kCapacity).swap(slots_);
    }
    return out;
  }

  // Removes the waiting command at `i`; the later ones move up. Under mutex_.
  void erase(std::size_t i) {
    for (std::size_t j = i; j + 1 < count_; ++j) at(j) = std::move(at(j + 1));
    at(count_ - 1) = T{};
    --count_;
  }

  const std::string full_text_;
  mutable std::mutex mutex_;
  std::condition_variable_any not_empty_;
  std::vector<T> slots_;
  std::size_t head_ = 0;   // slot of the oldest waiting command
  std::size_t count_ = 0;  // commands waiting
  bool closed_ = false;
};

}  // namespace orv::playback
