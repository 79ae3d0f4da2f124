#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "dj/engine/spsc_ring.hpp"
#include "dj/engine/triple_buffer.hpp"

namespace orv::dj {
namespace {

TEST(SpscRing, FullRingRefusesAndKeepsTheValue) {
  auto [prod, cons] = make_spsc_ring<std::shared_ptr<int>>(4);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(prod.push(std::make_shared<int>(i)));
  auto extra = std::make_shared<int>(99);
  EXPECT_FALSE(prod.push(extra));
  ASSERT_TRUE(extra);  // the caller still owns what did not fit
  EXPECT_EQ(*extra, 99);
  std::shared_ptr<int> out;
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(cons.pop(out));
    EXPECT_EQ(*out, i);
  }
  EXPECT_FALSE(cons.pop(out));
  EXPECT_TRUE(prod.push(extra));  // room again after the consumer freed it
}

TEST(SpscRing, SlicesWrapAroundTheStorageInOrder) {
  auto [prod, cons] = make_spsc_ring<float>(8);
  const float first[6] = {1, 2, 3, 4, 5, 6};
  ASSERT_EQ(prod.push_slice(first, 6), 6u);
  EXPECT_EQ(cons.skip(5), 5u);
  const float second[7] = {7, 8, 9, 10, 11, 12, 13};
  EXPECT_EQ(prod.push_slice(second, 7), 7u);  // wraps; the 8th would not fit
  std::vector<float> got;
  cons.consume(100, [&](const float* p, std::size_t n) { got.insert(got.end(), p, p + n); });
  EXPECT_EQ(got, (std::vector<float>{6, 7, 8, 9, 10, 11, 12, 13}));
}

// A producer and a consumer thread pass a long numbered sequence through a small ring: nothing
// is lost, duplicated or reordered.
TEST(SpscRing, ProducerAndConsumerThreadsKeepTheSequence) {
  constexpr int kCount = 200000;
  auto [prod, cons] = make_spsc_ring<int>(16);
  std::thread producer([&prod] {
    for (int i = 0; i < kCount;) {
      if (prod.push(i)) ++i;
    }
  });
  std::vector<int> got;
  got.reserve(kCount);
  int v = 0;
  while (static_cast<int>(got.size()) < kCount) {
    if (cons.pop(v)) got.push_back(v);
  }
  producer.join();
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(got[i], i);
}

struct Pair {
  long a = 0;
  long b = 0;
};

// The reader never sees a half-written value, and values only move forward.
TEST(TripleBuffer, ReaderSeesWholeValuesThatNeverGoBack) {
  auto [writer, reader] = make_triple_buffer(Pair{});
  std::atomic<bool> done{false};
  std::thread w([&writer = writer, &done] {
    for (long i = 1; i <= 300000; ++i) {
      writer.slot() = Pair{i, -i};
      writer.publish();
    }
    done = true;
  });
  long last = 0;
  while (!done.load()) {
    const Pair p = reader.read();
    ASSERT_EQ(p.a, -p.b);
    ASSERT_GE(p.a, last);
    last = p.a;
  }
  w.join();
  EXPECT_EQ(reader.read().a, 300000);
}

TEST(TripleBuffer, SameValueUntilNextPublication) {
  auto [writer, reader] = make_triple_buffer(Pair{5, -5});
  EXPECT_EQ(reader.read().a, 5);  // complete before anything was published
  writer.slot() = Pair{6, -6};
  writer.publish();
  EXPECT_EQ(reader.read().a, 6);
  EXPECT_EQ(reader.read().a, 6);
  writer.slot() = Pair{7, -7};
  writer.publish();
  writer.slot() = Pair{8, -8};
  writer.publish();
  EXPECT_EQ(reader.read().a, 8);  // the freshest wins
}

}  // namespace
}  // namespace orv::dj
