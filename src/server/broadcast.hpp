#pragma once
// A bounded broadcast channel: every receiver sees every message published after it subscribed,
// in order. The channel keeps the last `capacity` messages; a receiver that falls further behind
// loses the oldest ones and is told how many. Publishing never waits for receivers, and fails
// (the message is dropped) while nobody is subscribed.
//
// Receivers are polled (`try_recv`) and, when empty, leave a waker that the next publish or the
// close calls once, outside the channel's lock. Each published message is shared by all
// receivers, immutable, with its wire text made once on first use.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orv::server {

template <class T>
class Broadcast {
 public:
  // One published message and, made on first request, its serialised form.
  class Item {
   public:
    explicit Item(T v) : value(std::move(v)) {}
    const T value;

    template <class F>
    const std::string& text(F&& serialize) const {
      std::call_once(once_, [&] { text_ = serialize(value); });
      return text_;
    }

   private:
    mutable std::once_flag once_;
    mutable std::string text_;
  };
  using ItemPtr = std::shared_ptr<const Item>;

  struct Received {
    enum class Kind { message, lagged, empty, closed };
    Kind kind = Kind::empty;
    ItemPtr item;               // kind == message
    std::uint64_t skipped = 0;  // kind == lagged
  };

 private:
  struct Core {
    std::mutex mutex;
    std::size_t capacity;
    std::deque<std::pair<std::uint64_t, ItemPtr>> ring;  // (sequence, message), oldest first
    std::uint64_t next_seq = 0;
    std::size_t receivers = 0;
    bool closed = false;
    std::uint64_t next_receiver_id = 0;
    std::unordered_map<std::uint64_t, std::function<void()>> wakers;

    explicit Core(std::size_t cap) : capacity(cap) {}

    std::vector<std::function<void()>> take_wakers() {
      std::vector<std::function<void()>> out;
      out.reserve(wakers.size());
      for (auto& [id, w] : wakers) out.push_back(std::move(w));
      wakers.clear();
      return out;
    }
  };

 public:
  class Receiver {
   public:
    Receiver() = default;
    Receiver(Receiver&& o) noexcept : core_(std::move(o.core_)), id_(o.id_), next_(o.next_) {}
    Receiver& operator=(Receiver&& o) noexcept {
      if (this != &o) {
        reset();
        core_ = std::move(o.core_);
        id_ = o.id_;
        next_ = o.next_;
      }
      return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { reset(); }

    explicit operator bool() const { return core_ != nullptr; }
    // The sequence number of the next message this receiver will be handed.
    std::uint64_t next_sequence() const { return next_; }

    Received try_recv() {
      Received r;
      if (!core_) {
        r.kind = Received::Kind::closed;
        return r;
      }
      std::lock_guard<std::mutex> g(core_->mutex);
      if (!core_->ring.empty() && next_ < core_->ring.front().first) {
        r.kind = Received::Kind::lagged;
        r.skipped = core_->ring.front().first - next_;
        next_ = core_->ring.front().first;
        return r;
      }
      if (next_ < core_->next_seq && !core_->ring.empty()) {
        const auto& front = core_->ring.front();
        r.kind = Received::Kind::message;
        r.item = core_->ring[static_cast<std::size_t>(next_ - front.first)].second;
        ++next_;
        return r;
      }
      r.kind = core_->closed ? Received::Kind::closed : Received::Kind::empty;
      return r;
    }

    // Calls `waker` once when something may be ready: at once (on this thread) when a message
    // or the close is already there, otherwise from the next publish or close. A new waker
    // replaces one not yet called.
    void on_ready(std::function<void()> waker) {
      if (!core_) {
        waker();
        return;
      }
      {
        std::lock_guard<std::mutex> g(core_->mutex);
        const bool ready = next_ < core_->next_seq || core_->closed;
        if (!ready) {
          core_->wakers[id_] = std::move(waker);
          return;
        }
      }
      waker();
    }

    // Unsubscribes; a stored waker is dropped uncalled.
    void reset() {
      if (!core_) return;
      {
        std::lock_guard<std::mutex> g(core_->mutex);
        core_->wakers.erase(id_);
        --core_->receivers;
      }
      core_.reset();
    }

   private:
    friend class Broadcast;
    Receiver(std::shared_ptr<Core> core, std::uint64_t id, std::uint64_t next)
        : core_(std::move(core)), id_(id), next_(next) {}
    std::shared_ptr<Core> core_;
    std::uint64_t id_ = 0;
    std::uint64_t next_ = 0;
  };

  explicit Broadcast(std::size_t capacity) : core_(std::make_shared<Core>(capacity)) {}
  Broadcast(const Broadcast&) = delete;
  Broadcast& operator=(const Broadcast&) = delete;
  ~Broadcast() { close(); }

  // Publishes to every current receiver. Returns the message's sequence number, or none when no
  // receiver exists (or the channel is closed) and the message was dropped.
  std::optional<std::uint64_t> send(T value) {
    auto item = std::make_shared<const Item>(std::move(value));
    std::vector<std::function<void()>> wake;
    std::uint64_t seq = 0;
    {
      std::lock_guard<std::mutex> g(core_->mutex);
      if (core_->closed || core_->receivers == 0) return std::nullopt;
      seq = core_->next_seq++;
      core_->ring.emplace_back(seq, std::move(item));
      while (core_->ring.size() > core_->capacity) core_->ring.pop_front();
      wake = core_->take_wakers();
    }
    for (auto& w : wake) w();
    return seq;
  }

  Receiver subscribe() {
    std::lock_guard<std::mutex> g(core_->mutex);
    ++core_->receivers;
    return Receiver(core_, core_->next_receiver_id++, core_->next_seq);
  }

  std::size_t receiver_count() const {
    std::lock_guard<std::mutex> g(core_->mutex);
    return core_->receivers;
  }

  // No more messages are taken; receivers drain what is held and then see `closed`.
  void close() {
    std::vector<std::function<void()>> wake;
    {
      std::lock_guard<std::mutex> g(core_->mutex);
      if (core_->closed) return;
      core_->closed = true;
      wake = core_->take_wakers();
    }
    for (auto& w : wake) w();
  }

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace orv::server
