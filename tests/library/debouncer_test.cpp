/*
 * Feeds paths with made-up times to the debouncer, which holds a path back until it has been quiet
 * for the timeout. note() records a change and take_due() hands out what is ready at a given time,
 * so no test has to sleep.
 */
#include "library/debouncer.hpp"

#include <gtest/gtest.h>

namespace orv::library {
namespace {

using namespace std::chrono_literals;
using Kind = DebouncedKind;

class DebouncerTest : public ::testing::Test {
 protected:
  Debouncer::Instant at(std::chrono::milliseconds ms) { return t0 + ms; }
  Debouncer::Instant t0{};
  Debouncer d{2s};
};

TEST_F(DebouncerTest, DeliversAPathOnceItHasBeenQuietForTheTimeout) {
  d.note("/lib/a.mp3", at(0ms));
  d.note("/lib/a.mp3", at(1500ms));  // a copy still writing
  // The second note does not move this time: at 2000 ms the path is due to be reported as
  // changing. It settles at 1500 + 2000 = 3500.
  EXPECT_EQ(d.next_due(), at(2000ms));
  // Busy for a whole timeout since it was first seen: reported as still changing meanwhile.
  EXPECT_EQ(d.take_due(at(3499ms)), (std::vector<DebouncedEvent>{{"/lib/a.mp3", Kind::Changing}}));
  EXPECT_EQ(d.take_due(at(3500ms)), (std::vector<DebouncedEvent>{{"/lib/a.mp3", Kind::Settled}}));
  EXPECT_TRUE(d.empty());
  EXPECT_FALSE(d.next_due());
}

TEST_F(DebouncerTest, BatchesPathsDueTogetherInFirstSeenOrder) {
  d.note("/lib/b.mp3", at(0ms));
  d.note("/lib/a.mp3", at(100ms));
  d.note("/lib/b.mp3", at(200ms));  // seen again: still once in the batch
  d.note("/lib/c.mp3", at(5000ms));
  // b is quiet at 2200 and a already at 2100, yet b comes first because it was seen first.
  EXPECT_EQ(d.take_due(at(2300ms)), (std::vector<DebouncedEvent>{{"/lib/b.mp3", Kind::Settled},
                                                                 {"/lib/a.mp3", Kind::Settled}}));
  EXPECT_EQ(d.take_due(at(7000ms)), (std::vector<DebouncedEvent>{{"/lib/c.mp3", Kind::Settled}}));
}

TEST_F(DebouncerTest, ReportsAPathThatKeepsChangingAsStillChanging) {
  std::vector<DebouncedEvent> seen;
  // Noted every 250 ms, the path is never quiet for 2 s, so it is reported as changing at 2000 and
  // 4000 ms. It settles at 5000 + 2000.
  for (int ms = 0; ms <= 5000; ms += 250) {
    d.note("/lib/big.zip", at(std::chrono::milliseconds(ms)));
    for (auto& e : d.take_due(at(std::chrono::milliseconds(ms)))) seen.push_back(e);
  }
  EXPECT_EQ(seen, (std::vector<DebouncedEvent>{{"/lib/big.zip", Kind::Changing},
                                               {"/lib/big.zip", Kind::Changing}}));
  EXPECT_EQ(d.take_due(at(7000ms)), (std::vector<DebouncedEvent>{{"/lib/big.zip", Kind::Settled}}));
}

}  // namespace
}  // namespace orv::library
