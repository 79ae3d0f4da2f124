/*
 * Checks what the log functions write to stderr by capturing it: the line format first, then that
 * concurrent writers do not mix their lines.
 */
#include "core/log.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace orv {
namespace {

TEST(Log, OneLinePerMessageWithItsComponent) {
  ::testing::internal::CaptureStderr();
  log_line("dj", "deck 1 stalled");
  logf("catalog", "{} songs in {:.1f} s", 12, 1.5);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "dj: deck 1 stalled\ncatalog: 12 songs in 1.5 s\n");
}

TEST(Log, LinesOfDifferentThreadsStayWhole) {
  const std::string payload(200, 'p');
  ::testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) log_line("t" + std::to_string(t), payload);
    });
  }
  // The writers must finish before the capture is read, or lines would be missing.
  for (auto& th : threads) th.join();
  std::string out = ::testing::internal::GetCapturedStderr();
  std::size_t lines = 0;
  for (std::size_t pos = 0; pos < out.size();) {
    std::size_t end = out.find('\n', pos);
    ASSERT_NE(end, std::string::npos);
    std::string line = out.substr(pos, end - pos);
    // The 4 covers "t", one digit and ": ", so a whole line has 204 characters; this holds while
    // thread numbers stay below 10.
    ASSERT_EQ(line.size(), 4 + payload.size()) << line;
    EXPECT_EQ(line.substr(2, 2), ": ");
    ++lines;
    pos = end + 1;
  }
  // Four threads with 200 lines each.
  EXPECT_EQ(lines, 800u);
}

}  // namespace
}  // namespace orv
