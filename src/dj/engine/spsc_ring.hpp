#pragma once
// A fixed-capacity, lock-free ring between exactly one producer thread and one consumer thread.
//
// Both positions count modulo twice the capacity, so a full ring is told apart from an empty one.
// Each side publishes its own position with release ordering and reads the other side's with
// acquire ordering, and only when its cached copy says the ring is full (producer) or empty
// (consumer). Nothing here allocates after construction, so the audio thread may hold either end.
#include <atomic>
#include <cstddef>
#include <memory>
#include <new>
#include <utility>

namespace orv::dj {

template <typename T>
class SpscRingProducer;
template <typename T>
class SpscRingConsumer;

namespace detail {

template <typename T>
struct SpscRingStore {
  explicit SpscRingStore(std::size_t cap) : capacity(cap), slots(new T[cap]()) {}

  std::size_t index(std::size_t pos) const { return pos >= capacity ? pos - capacity : pos; }
  std::size_t advance(std::size_t pos, std::size_t n) const {
    pos += n;
    return pos >= 2 * capacity ? pos - 2 * capacity : pos;
  }
  std::size_t distance(std::size_t read, std::size_t write) const {
    return write >= read ? write - read : write + 2 * capacity - read;
  }

  const std::size_t capacity;
  std::unique_ptr<T[]> slots;
  alignas(64) std::atomic<std::size_t> read{0};
  alignas(64) std::atomic<std::size_t> write{0};
};

}  // namespace detail

template <typename T>
class SpscRingProducer {
 public:
  SpscRingProducer() = default;

  std::size_t capacity() const { return store_ ? store_->capacity : 0; }

  // Moves `value` into the ring. When the ring is full, returns false and leaves `value` as it
  // was, so the caller decides where its resources are released.
  bool push(T& value) {
    if (free_slots_cached() == 0 && refresh_free() == 0) return false;
    store_->slots[store_->index(write_)] = std::move(value);
    write_ = store_->advance(write_, 1);
    store_->write.store(write_, std::memory_order_release);
    return true;
  }
  bool push(T&& value) { return push(value); }

  // Free slots as seen now (re-reads the consumer's position).
  std::size_t free_slots() { return refresh_free(); }

  // Copies up to `n` values (trivially copyable element types), in at most two pieces when the
  // free region wraps. Returns how many were written.
  std::size_t push_slice(const T* values, std::size_t n) {
    std::size_t free = free_slots_cached();
    if (free < n) free = refresh_free();
    if (n > free) n = free;
    std::size_t done = 0;
    while (done < n) {
      const std::size_t at = store_->index(write_);
      std::size_t piece = store_->capacity - at;
      if (piece > n - done) piece = n - done;
      for (std::size_t i = 0; i < piece; ++i) store_->slots[at + i] = values[done + i];
      done += piece;
      write_ = store_->advance(write_, piece);
    }
    if (n > 0) store_->write.store(write_, std::memory_order_release);
    return n;
  }

 private:
  template <typename U>
  friend std::pair<SpscRingProducer<U>, SpscRingConsumer<U>> make_spsc_ring(std::size_t);

  explicit SpscRingProducer(std::shared_ptr<detail::SpscRingStore<T>> store)
      : store_(std::move(store)) {}

  std::size_t free_slots_cached() const {
    return store_->capacity - store_->distance(cached_read_, write_);
  }
  std::size_t refresh_free() {
    cached_read_ = store_->read.load(std::memory_order_acquire);
    return free_slots_cached();
  }

  std::shared_ptr<detail::SpscRingStore<T>> store_;
  std::size_t write_ = 0;
  std::size_t cached_read_ = 0;
};

template <typename T>
class SpscRingConsumer {
 public:
  SpscRingConsumer() = default;

  std::size_t capacity() const { return store_ ? store_->capacity : 0; }

  // Moves the oldest value out into `out`; false when the ring is empty.
  bool pop(T& out) {
    if (readable_cached() == 0 && refresh_readable() == 0) return false;
    T& slot = store_->slots[store_->index(read_)];
    out = std::move(slot);
    slot = T();
    read_ = store_->advance(read_, 1);
    store_->read.store(read_, std::memory_order_release);
    return true;
  }

  // Values ready to read (re-reads the producer's position).
  std::size_t readable() { return refresh_readable(); }

  // Hands the oldest `n` readable values (at most what is readable) to `f(const T*, count)` in
  // one or two contiguous pieces, then frees them. Returns how many were consumed.
  template <typename F>
  std::size_t consume(std::size_t n, F&& f) {
    std::size_t have = readable_cached();
    if (have < n) have = refresh_readable();
    if (n > have) n = have;
    std::size_t done = 0;
    while (done < n) {
      const std::size_t at = store_->index(read_);
      std::size_t piece = store_->capacity - at;
      if (piece > n - done) piece = n - done;
      f(static_cast<const T*>(&store_->slots[at]), piece);
      done += piece;
      read_ = store_->advance(read_, piece);
    }
    if (n > 0) store_->read.store(read_, std::memory_order_release);
    return n;
  }

  // Drops the oldest `n` readable values (at most what is readable).
  std::size_t skip(std::size_t n) {
    return consume(n, [](const T*, std::size_t) {});
  }

 private:
  template <typename U>
  friend std::pair<SpscRingProducer<U>, SpscRingConsumer<U>> make_spsc_ring(std::size_t);

  explicit SpscRingConsumer(std::shared_ptr<detail::SpscRingStore<T>> store)
      : store_(std::move(store)) {}

  std::size_t readable_cached() const { return store_->distance(read_, cached_write_); }
  std::size_t refresh_readable() {
    cached_write_ = store_->write.load(std::memory_order_acquire);
    return readable_cached();
  }

  std::shared_ptr<detail::SpscRingStore<T>> store_;
  std::size_t read_ = 0;
  std::size_t cached_write_ = 0;
};

// Makes a ring of `capacity` slots (at least 1) and returns its two ends.
template <typename T>
std::pair<SpscRingProducer<T>, SpscRingConsumer<T>> make_spsc_ring(std::size_t capacity) {
  auto store = std::make_shared<detail::SpscRingStore<T>>(capacity == 0 ? 1 : capacity);
  return {SpscRingProducer<T>(store), SpscRingConsumer<T>(store)};
}

}  // namespace orv::dj
