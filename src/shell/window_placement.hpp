#pragma once
// Where a window comes up: inside the work area of the monitor it opens on. A window the window
// system or a remembered position would put partly off screen is moved in, and one larger than
// the work area is shrunk to it, so its title bar and edges stay within the host's reach.
#include <cstddef>
#include <optional>
#include <span>

namespace orv::shell {

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  bool operator==(const Rect&) const = default;
};

// The monitor (by index into `areas`) a window at `frame` opens on: the one it overlaps most,
// or, overlapping none, the one whose area lies nearest to it. None when there are no areas.
std::optional<std::size_t> monitor_for(const Rect& frame, std::span<const Rect> areas);

// `frame` moved, and where it is larger than `area` shrunk, the least needed to lie inside
// `area`. A frame already inside comes back unchanged.
Rect fit_inside(const Rect& frame, const Rect& area);

}  // namespace orv::shell
