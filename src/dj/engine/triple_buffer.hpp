#pragma once
// A triple buffer: one writer publishes whole values, one reader takes the freshest one, and
// neither ever waits for the other.
//
// Three slots: the writer owns one, the reader owns one, the third is the back slot. One atomic
// byte holds the back slot's index (0..2) plus a fresh bit (4). Publishing swaps the writer's
// slot with the back slot and sets the fresh bit; reading swaps the reader's slot with the back
// slot only when the fresh bit is set, so without a new publication the reader sees the same
// value again.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

namespace orv::dj {

namespace detail {

template <typename T>
struct TripleBufferStore {
  explicit TripleBufferStore(const T& initial) : slots{initial, initial, initial} {}
  std::array<T, 3> slots;
  std::atomic<std::uint8_t> back{1};
};

}  // namespace detail

inline constexpr std::uint8_t kTripleFresh = 4;

template <typename T>
class TripleBufferReader;

template <typename T>
class TripleBufferWriter {
 public:
  TripleBufferWriter() = default;

  // The slot to fill before `publish`. It still holds what was there before (an older value).
  T& slot() { return store_->slots[index_]; }

  void publish() {
    const std::uint8_t old = store_->back.exchange(static_cast<std::uint8_t>(index_ | kTripleFresh),
                                                   std::memory_order_acq_rel);
    index_ = old & 3;
  }

 private:
  template <typename U>
  friend std::pair<TripleBufferWriter<U>, TripleBufferReader<U>> make_triple_buffer(const U&);
  explicit TripleBufferWriter(std::shared_ptr<detail::TripleBufferStore<T>> store)
      : store_(std::move(store)) {}

  std::shared_ptr<detail::TripleBufferStore<T>> store_;
  std::uint8_t index_ = 0;
};

template <typename T>
class TripleBufferReader {
 public:
  TripleBufferReader() = default;

  // The freshest published value (the same one again when nothing new was published).
  const T& read() {
    if (store_->back.load(std::memory_order_relaxed) & kTripleFresh) {
      const std::uint8_t old = store_->back.exchange(index_, std::memory_order_acq_rel);
      index_ = old & 3;
    }
    return store_->slots[index_];
  }

 private:
  template <typename U>
  friend std::pair<TripleBufferWriter<U>, TripleBufferReader<U>> make_triple_buffer(const U&);
  explicit TripleBufferReader(std::shared_ptr<detail::TripleBufferStore<T>> store)
      : store_(std::move(store)) {}

  std::shared_ptr<detail::TripleBufferStore<T>> store_;
  std::uint8_t index_ = 2;
};

// A triple buffer whose three slots all start as copies of `initial`, so the reader always gets
// a complete value, even before the first publication.
template <typename T>
std::pair<TripleBufferWriter<T>, TripleBufferReader<T>> make_triple_buffer(const T& initial) {
  auto store = std::make_shared<detail::TripleBufferStore<T>>(initial);
  return {TripleBufferWriter<T>(store), TripleBufferReader<T>(store)};
}

}  // namespace orv::dj
