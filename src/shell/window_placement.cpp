/*
 * Scores rectangles against each other to choose a monitor, and clamps a frame into one area. The
 * choice runs in two passes: shared surface decides first, and centre distance is consulted only
 * when no area shares any surface with the frame.
 */
#include "shell/window_placement.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace orv::shell {

namespace {

// Both extents must be positive before multiplying, as two negative gaps would otherwise yield a
// positive surface.
std::int64_t overlap(const Rect& a, const Rect& b) {
  const std::int64_t w = std::int64_t{std::min(a.x + a.width, b.x + b.width)} - std::max(a.x, b.x);
  const std::int64_t h =
      std::int64_t{std::min(a.y + a.height, b.y + b.height)} - std::max(a.y, b.y);
  return w > 0 && h > 0 ? w * h : 0;
}

// Squared distance from the frame's centre to the nearest point of `area`.
std::int64_t distance(const Rect& frame, const Rect& area) {
  const std::int64_t cx = std::int64_t{frame.x} + frame.width / 2;
  const std::int64_t cy = std::int64_t{frame.y} + frame.height / 2;
  const std::int64_t nx = std::clamp<std::int64_t>(cx, area.x, std::int64_t{area.x} + area.width);
  const std::int64_t ny = std::clamp<std::int64_t>(cy, area.y, std::int64_t{area.y} + area.height);
  return (cx - nx) * (cx - nx) + (cy - ny) * (cy - ny);
}

}  // namespace

std::optional<std::size_t> monitor_for(const Rect& frame, std::span<const Rect> areas) {
  if (areas.empty()) return std::nullopt;
  std::size_t best = 0;
  std::int64_t best_overlap = -1;
  for (std::size_t i = 0; i < areas.size(); ++i) {
    const auto o = overlap(frame, areas[i]);
    // Strictly greater, so areas with equal overlap keep the lower index; starting at -1 lets the
    // first area win even with zero.
    if (o > best_overlap) {
      best = i;
      best_overlap = o;
    }
  }
  if (best_overlap > 0) return best;
  std::int64_t nearest = std::numeric_limits<std::int64_t>::max();
  for (std::size_t i = 0; i < areas.size(); ++i) {
    const auto d = distance(frame, areas[i]);
    if (d < nearest) {
      best = i;
      nearest = d;
    }
  }
  return best;
}

Rect fit_inside(const Rect& frame, const Rect& area) {
  Rect out = frame;
  // The inner max keeps the clamp's bounds in order for an area without width.
  out.width = std::clamp(frame.width, 1, std::max(1, area.width));
  out.height = std::clamp(frame.height, 1, std::max(1, area.height));
  // Uses the width settled above: x 1800 with width 400 in an area spanning 0 to 1920 becomes
  // 1520.
  out.x = std::clamp(frame.x, area.x, area.x + std::max(0, area.width - out.width));
  out.y = std::clamp(frame.y, area.y, area.y + std::max(0, area.height - out.height));
  return out;
}

}  // namespace orv::shell
