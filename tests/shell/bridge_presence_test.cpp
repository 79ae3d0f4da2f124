// The bridge tells who is there: a page's socket of a window label connecting and going away.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "shell/bridge.hpp"
#include "shell/test_client.hpp"

namespace orv::shell {
namespace {

using namespace std::chrono_literals;

// The bridge's handler writes `seen` while the test body waits on it, so both go through `mutex`.
struct Presence {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> seen;

  void add(const std::string& label, bool connected) {
    std::lock_guard<std::mutex> g(mutex);
    seen.push_back(label + (connected ? " in" : " out"));
    cv.notify_all();
  }
  // True once at least `n` events have arrived, false after 20 seconds; with `>=`, a surplus event
  // still ends the wait and is left for the exact comparison to catch.
  bool wait_for_count(std::size_t n) {
    std::unique_lock<std::mutex> g(mutex);
    return cv.wait_for(g, 20s, [&] { return seen.size() >= n; });
  }
};

TEST(BridgePresence, PagesAreReportedByLabelWhenTheyConnectAndWhenTheirSocketIsGone) {
  constexpr const char* kKey = "k3y-for-presence_0123456789";
  BridgeOptions options;
  // Port 0 lets the system pick a free port, so the clients must use the one `start()` returns.
  options.port = 0;
  Bridge bridge(InvokeKey(kKey), options);
  bridge.set_invoke_handler([](Call&&) { return false; });
  Presence presence;
  bridge.set_page_presence_handler(
      [&](const std::string& label, bool connected) { presence.add(label, connected); });
  auto port = bridge.start();
  ASSERT_TRUE(port.has_value()) << port.error();
  {
    orv::testing::WsClient lyrics(*port, std::string("/ipc?key=") + kKey + "&window=lyrics");
    ASSERT_TRUE(lyrics.open());
    ASSERT_TRUE(presence.wait_for_count(1));
    // A refused page is never there.
    orv::testing::WsClient refused(*port, "/ipc?key=wrong&window=rotation");
    EXPECT_EQ(refused.status(), 401);
  }
  // Leaving the block destroyed `lyrics`, which should bring the second event.
  ASSERT_TRUE(presence.wait_for_count(2));
  std::lock_guard<std::mutex> g(presence.mutex);
  // Comparing the whole list also fails on a "rotation in" recorded by now, which a count of two
  // would miss.
  EXPECT_EQ(presence.seen, (std::vector<std::string>{"lyrics in", "lyrics out"}));
}

}  // namespace
}  // namespace orv::shell
