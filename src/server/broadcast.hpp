#pragma once
// A bounded broadcast channel: every receiver sees every message published after it subscribed,
// in order. The channel keeps at most `capacity` messages that some receiver has still to be
// handed; a receiver that falls further behind loses the oldest ones and is told how many. A
// message every receiver has been handed is let go at once, so a quiet channel holds nothing.
// Publishing never waits for receivers, and fails (the message is dropped) while nobody is
// subscribed.
//
// Beside the ordered messages the channel has one coalesced slot (`send_latest`) for a message
// that replaces its predecessor, such as a snapshot: a receiver is handed only the newest one it
// has not had yet, at its place among the ordered messages, so a slow receiver never owes a
// backlog of snapshots.
//
// Receivers are polled (`try_recv`) and, when empty, leave a waker that the next publish or the
// close calls once, outside the channel's lock. Each published message is shared by all
// receivers, immutable, with its wire text made once on first use.
//
// With a waker runner set, a publish does not call the waiting receivers' wakers itself: it hands
// the runner one task that calls all of them, and no further task while that one has not started,
// so that a publisher pays one handoff however many receivers wait.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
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
    // How many receivers will next be handed each sequence number: the smallest tells which
    // messages everyone has had.
    std::map<std::uint64_t, std::size_t> cursors;
    // The coalesced slot: its message, how many have been put there, and the number of ordered
    // messages published before it (it is handed after those).
    ItemPtr latest;
    std::uint64_t latest_version = 0;
    std::uint64_t latest_after = 0;
    // Runs the wake-ups of publishes elsewhere; a task handed to it has not yet taken the wakers.
    std::function<void(std::function<void()>)> waker_runner;
    bool wake_task_pending = false;

    explicit Core(std::size_t cap) : capacity(cap) {}

    std::vector<std::function<void()>> take_wakers() {
      std::vector<std::function<void()>> out;
      out.reserve(wakers.size());
      for (auto& [id, w] : wakers) out.push_back(std::move(w));
      wakers.clear();
      return out;
    }

    void add_cursor(std::uint64_t at) { ++cursors[at]; }
    void drop_cursor(std::uint64_t at) {
      auto it = cursors.find(at);
      if (it != cursors.end() && --it->second == 0) cursors.erase(it);
    }
    void move_cursor(std::uint64_t from, std::uint64_t to) {
      if (from == to) return;
      drop_cursor(from);
      add_cursor(to);
      release_handed();
    }
    // Lets go of the messages that every receiver has been handed.
    void release_handed() {
      const std::uint64_t oldest_wanted = cursors.empty() ? next_seq : cursors.begin()->first;
      while (!ring.empty() && ring.front().first < oldest_wanted) ring.pop_front();
      if (receivers == 0) latest.reset();
    }
  };

 public:
  class Receiver {
   public:
    Receiver() = default;
    Receiver(Receiver&& o) noexcept
        : core_(std::move(o.core_)), id_(o.id_), next_(o.next_), latest_seen_(o.latest_seen_) {}
    Receiver& operator=(Receiver&& o) noexcept {
      if (this != &o) {
        reset();
        core_ = std::move(o.core_);
        id_ = o.id_;
        next_ = o.next_;
        latest_seen_ = o.latest_seen_;
      }
      return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { reset(); }

    explicit operator bool() const { return core_ != nullptr; }
    // The sequence number of the next ordered message this receiver will be handed.
    std::uint64_t next_sequence() const { return next_; }

    Received try_recv() {
      Received r;
      if (!core_) {
        r.kind = Received::Kind::closed;
        return r;
      }
      std::lock_guard<std::mutex> g(core_->mutex);
      Core& c = *core_;
      const std::uint64_t first_held = c.ring.empty() ? c.next_seq : c.ring.front().first;
      if (next_ < first_held) {
        r.kind = Received::Kind::lagged;
        r.skipped = first_held - next_;
        c.move_cursor(next_, first_held);
        next_ = first_held;
        return r;
      }
      // The slot's message once every ordered message published before it has been handed.
      if (c.latest && c.latest_version > latest_seen_ && c.latest_after <= next_) {
        r.kind = Received::Kind::message;
        r.item = c.latest;
        latest_seen_ = c.latest_version;
        return r;
      }
      if (next_ < c.next_seq) {
        r.kind = Received::Kind::message;
        r.item = c.ring[static_cast<std::size_t>(next_ - first_held)].second;
        c.move_cursor(next_, next_ + 1);
        ++next_;
        return r;
      }
      r.kind = c.closed ? Received::Kind::closed : Received::Kind::empty;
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
        const bool ready = next_ < core_->next_seq || core_->closed ||
                           (core_->latest && core_->latest_version > latest_seen_);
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
        core_->drop_cursor(next_);
        core_->release_handed();
      }
      core_.reset();
    }

   private:
    friend class Broadcast;
    Receiver(std::shared_ptr<Core> core, std::uint64_t id, std::uint64_t next,
             std::uint64_t latest_seen)
        : core_(std::move(core)), id_(id), next_(next), latest_seen_(latest_seen) {}
    std::shared_ptr<Core> core_;
    std::uint64_t id_ = 0;
    std::uint64_t next_ = 0;
    std::uint64_t latest_seen_ = 0;
  };

  explicit Broadcast(std::size_t capacity) : core_(std::make_shared<Core>(capacity)) {}
  Broadcast(const Broadcast&) = delete;
  Broadcast& operator=(const Broadcast&) = delete;
  ~Broadcast() { close(); }

  // Publishes to every current receiver. Returns the message's sequence number, or none when no
  // receiver exists (or the channel is closed) and the message was dropped.
  std::optional<std::uint64_t> send(T value) {
    auto item = std::make_shared<const Item>(std::move(value));
    Wake wake;
    std::uint64_t seq = 0;
    {
      std::lock_guard<std::mutex> g(core_->mutex);
      if (core_->closed || core_->receivers == 0) return std::nullopt;
      seq = core_->next_seq++;
      core_->ring.emplace_back(seq, std::move(item));
      while (core_->ring.size() > core_->capacity) core_->ring.pop_front();
      wake = wakers_to_call();
    }
    wake_receivers(std::move(wake));
    return seq;
  }

  // Puts the message in the coalesced slot, replacing the one there: each current receiver is
  // handed it once, after the ordered messages published before it, unless a newer one takes
  // its place first. False when no receiver exists (or the channel is closed) and it was
  // dropped.
  bool send_latest(T value) {
    auto item = std::make_shared<const Item>(std::move(value));
    Wake wake;
    {
      std::lock_guard<std::mutex> g(core_->mutex);
      if (core_->closed || core_->receivers == 0) return false;
      item.swap(core_->latest);  // the replaced one is freed outside the lock
      ++core_->latest_version;
      core_->latest_after = core_->next_seq;
      wake = wakers_to_call();
    }
    wake_receivers(std::move(wake));
    return true;
  }

  // Hands the wake-ups of later publishes to `run`, which calls the task it is given later and
  // elsewhere (such as on a worker thread). Set before receivers wait.
  void set_waker_runner(std::function<void(std::function<void()>)> run) {
    std::lock_guard<std::mutex> g(core_->mutex);
    core_->waker_runner = std::move(run);
  }

  Receiver subscribe() {
    std::lock_guard<std::mutex> g(core_->mutex);
    ++core_->receivers;
    core_->add_cursor(core_->next_seq);
    return Receiver(core_, core_->next_receiver_id++, core_->next_seq, core_->latest_version);
  }

  // How many messages are held for receivers still to be handed them (the slot not counted).
  std::size_t held() const {
    std::lock_guard<std::mutex> g(core_->mutex);
    return core_->ring.size();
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
  // What a publish wakes once it has let go of the lock: the wakers it calls itself, or the
  // runner to hand the one task that calls them.
  struct Wake {
    std::vector<std::function<void()>> wakers;
    std::function<void(std::function<void()>)> runner;
  };

  // Under the lock.
  Wake wakers_to_call() {
    Core& c = *core_;
    Wake w;
    if (!c.waker_runner) {
      w.wakers = c.take_wakers();
    } else if (!c.wakers.empty() && !c.wake_task_pending) {
      c.wake_task_pending = true;
      w.runner = c.waker_runner;
    }
    return w;
  }

  void wake_receivers(Wake wake) {
    for (auto& w : wake.wakers) w();
    if (!wake.runner) return;
    wake.runner([core = core_] {
      std::vector<std::function<void()>> wakers;
      {
        std::lock_guard<std::mutex> g(core->mutex);
        core->wake_task_pending = false;
        wakers = core->take_wakers();
      }
      for (auto& w : wakers) w();
    });
  }

  std::shared_ptr<Core> core_;
};

}  // namespace orv::server
