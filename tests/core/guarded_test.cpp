/*
 * Four threads append to one vector through both ways of access, a callback and a locked handle,
 * so that a lost append would show in the final size.
 */
#include "core/guarded.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace orv {
namespace {

TEST(Guarded, EveryAccessHoldsTheLock) {
  Guarded<std::vector<int>> values;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5000; ++i) {
        if (i % 2 == 0) {
          values.with([](std::vector<int>& v) { v.push_back(1); });
        } else {
          values.lock()->push_back(1);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  // 4 threads times 5000 appends; the joins come first, so the count is final.
  EXPECT_EQ(values.lock()->size(), 20000u);
  EXPECT_EQ(values.with([](const std::vector<int>& v) { return v.size(); }), 20000u);
}

}  // namespace
}  // namespace orv
