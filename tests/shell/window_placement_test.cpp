/*
 * Checks the geometry that places windows: fitting a frame into a work area, and choosing the
 * monitor for a frame. All of it is plain arithmetic on rectangles, so no display is needed.
 */
#include "shell/window_placement.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace orv::shell {
namespace {

const Rect kScreen{0, 0, 1920, 1080};

struct FitCase {
  const char* what;
  Rect frame;
  Rect area;
  Rect expected;
};

TEST(WindowPlacement, FitsAFrameInsideTheWorkAreaMovingAndShrinkingTheLeastNeeded) {
  // Rectangles are x, y, width and height. A frame that fits only moves: 495 + 630 passes 1080, so
  // y becomes 1080 - 630 = 450. On the second monitor the right edge is 1920 + 1280 = 3200, which
  // gives x = 3200 - 800 = 2400.
  const std::vector<FitCase> cases = {
      {"inside stays", {100, 100, 800, 630}, kScreen, {100, 100, 800, 630}},
      // The lyrics window the window system put at y 495 with its 600 px on a 1080 px screen.
      {"below the bottom", {560, 495, 800, 630}, kScreen, {560, 450, 800, 630}},
      {"past the right", {1500, 40, 800, 630}, kScreen, {1120, 40, 800, 630}},
      {"above and left", {-300, -40, 800, 630}, kScreen, {0, 0, 800, 630}},
      {"larger than the area", {-10, 20, 2500, 1400}, kScreen, {0, 0, 1920, 1080}},
      {"a panel's work area", {0, 0, 800, 630}, {0, 32, 1920, 1048}, {0, 32, 800, 630}},
      {"a second monitor", {3000, 900, 800, 630}, {1920, 0, 1280, 1024}, {2400, 394, 800, 630}},
      {"exactly the area", kScreen, kScreen, kScreen},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fit_inside(c.frame, c.area), c.expected) << c.what;
  }
}

TEST(WindowPlacement, AWindowOpensOnTheMonitorItOverlapsMostOrElseTheNearest) {
  const std::vector<Rect> monitors = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  EXPECT_EQ(monitor_for({100, 100, 800, 600}, monitors), 0u);
  EXPECT_EQ(monitor_for({1800, 100, 800, 600}, monitors), 1u) << "680 of 800 px on the second";
  // Here 420 px lie on the first monitor and 380 on the second.
  EXPECT_EQ(monitor_for({1500, 100, 800, 600}, monitors), 0u);
  EXPECT_EQ(monitor_for({4000, 200, 800, 600}, monitors), 1u) << "right of both";
  EXPECT_EQ(monitor_for({-2000, 1500, 800, 600}, monitors), 0u) << "below left of both";
  EXPECT_EQ(monitor_for({0, 0, 10, 10}, {}), std::nullopt);
}

}  // namespace
}  // namespace orv::shell
