// Bringing the preview window up in a predictable place, and hiding it again.
#include <fmt/format.h>

#include <algorithm>

#include "app/commands/audio.hpp"
#include "core/log.hpp"

namespace orv::app {

using shell::desktop::Position;
using shell::desktop::Size;
using shell::desktop::WindowHost;
using shell::desktop::WorkArea;

namespace {

constexpr std::string_view kPreview = "preview";
constexpr std::string_view kMain = "main";
// Stands in when the window's real size cannot be read, so a position can still be worked out.
constexpr Size kFallbackSize{384, 320};
// Gap between the preview and the main window's right and bottom edges.
constexpr std::int64_t kMargin = 24;
constexpr Position kFallbackPosition{24, 24};

bool has_window(WindowHost& windows, std::string_view label) {
  for (const auto& l : windows.window_labels())
    if (l == label) return true;
  return false;
}

}  // namespace

// Places the preview in the main window's lower right corner, else in the middle of a monitor,
// else at a fixed point, then shows it. Failing to restore, position or show it is an error;
// failing to pin it on top or to return the focus is only logged.
std::expected<void, std::string> place_preview_window(WindowHost& windows) {
  if (!has_window(windows, kPreview))
    return std::unexpected("the preview popup window is missing from this build");
  const bool main_exists = has_window(windows, kMain);
  if (auto r = windows.unminimize(kPreview); !r)
    return std::unexpected(fmt::format("could not restore the preview window: {}", r.error()));

  const Size size = windows.outer_size(kPreview).value_or(kFallbackSize);
  // Widened to signed 64 bits so the subtractions below can go negative or large without wrapping.
  const auto w = static_cast<std::int64_t>(size.width);
  const auto h = static_cast<std::int64_t>(size.height);

  std::optional<std::pair<Position, Size>> main;
  // A minimized main window has no useful place on screen, so it is passed over. If the question
  // itself fails, the window is taken as not minimized.
  if (main_exists && !windows.is_minimized(kMain).value_or(false)) {
    auto at = windows.outer_position(kMain);
    auto extent = windows.outer_size(kMain);
    if (at && extent && extent->width > 0 && extent->height > 0) main.emplace(*at, *extent);
  }
  std::optional<WorkArea> monitor;
  // The main window's monitor is preferred, so the preview appears on the screen the user is
  // working on.
  if (main_exists) monitor = windows.current_monitor(kMain);
  if (!monitor) monitor = windows.primary_monitor();

  std::int64_t x = kFallbackPosition.x;
  std::int64_t y = kFallbackPosition.y;
  if (main) {
    // For a main window at (100, 50) of 1280 by 800 and a preview of 384 by 320, x is 100 + 1280 -
    // 384 - 24 = 972 and y is 50 + 800 - 320 - 24 = 506.
    x = main->first.x + static_cast<std::int64_t>(main->second.width) - w - kMargin;
    y = main->first.y + static_cast<std::int64_t>(main->second.height) - h - kMargin;
  } else if (monitor) {
    // On a 1920 by 1080 monitor at the origin, a 384 by 320 preview lands at (768, 380).
    x = monitor->position.x + (static_cast<std::int64_t>(monitor->size.width) - w) / 2;
    y = monitor->position.y + (static_cast<std::int64_t>(monitor->size.height) - h) / 2;
  }
  if (monitor && monitor->size.width > 0 && monitor->size.height > 0) {
    // Right and bottom limits come first, left and top last, so the top left corner wins when the
    // preview is larger than the monitor. With a width of 384 on a monitor 300 wide at 0, the
    // first step gives -84 and the last brings it back to 0.
    x = std::min(x, monitor->position.x + static_cast<std::int64_t>(monitor->size.width) - w);
    y = std::min(y, monitor->position.y + static_cast<std::int64_t>(monitor->size.height) - h);
    x = std::max<std::int64_t>(x, monitor->position.x);
    y = std::max<std::int64_t>(y, monitor->position.y);
  }

  const Position target{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)};
  // Moved before it is shown, so it does not appear at its old place and then jump.
  if (auto r = windows.set_position(kPreview, target); !r)
    return std::unexpected(fmt::format("could not position the preview window: {}", r.error()));
  if (auto r = windows.show(kPreview); !r)
    return std::unexpected(fmt::format("could not show the preview window: {}", r.error()));
  if (auto r = windows.set_always_on_top(kPreview, true); !r)
    logf("preview", "set_always_on_top failed: {}", r.error());
  // Showing can succeed without the window appearing, so the result is checked. Only a clear "not
  // visible" is an error; an unanswered question is logged and let pass.
  if (auto visible = windows.is_visible(kPreview); !visible) {
    logf("preview", "is_visible failed: {}", visible.error());
  } else if (!*visible) {
    return std::unexpected("the preview window did not appear (the OS refused to show it)");
  }
  // Done last, because showing the preview may take the keyboard away from the main window.
  if (main_exists) {
    if (auto r = windows.set_focus(kMain); !r)
      logf("preview", "returning focus to main failed: {}", r.error());
  }
  return {};
}

// Queues the placement on the window host and returns at once, so success here means only that it
// was queued. Later failures reach the log and the "preview-window-error" event.
std::expected<void, std::string> DesktopPreviewWindows::open_window() {
  // The closure takes the host and the sink by reference instead of this; both must still exist
  // when it runs.
  WindowHost& windows = windows_;
  EventSink& events = events_;
  windows_.post([&windows, &events] {
    if (auto placed = place_preview_window(windows); !placed) {
      logf("preview", "{}", placed.error());
      events.emit("preview-window-error", placed.error());
    }
  });
  return {};
}

void DesktopPreviewWindows::hide_window() {
  WindowHost& windows = windows_;
  windows_.post([&windows] {
    if (!has_window(windows, kPreview)) return;
    if (auto hidden = windows.hide(kPreview); !hidden)
      logf("preview", "window hide failed: {}", hidden.error());
  });
}

std::expected<void, std::string> show_preview_window(shell::WindowLayer& windows) {
  if (!windows.has_window(kPreview))
    return std::unexpected("the preview popup window is missing from this build");
  // Here an unreadable visibility is an error, since it decides between focusing the window and
  // showing it.
  auto visible = windows.is_visible(kPreview);
  if (!visible) return std::unexpected(visible.error());
  // Opening it again would load its page anew.
  auto shown = *visible ? windows.set_focus(kPreview) : windows.show(kPreview);
  if (!shown)
    return std::unexpected(fmt::format("could not show the preview window: {}", shown.error()));
  return {};
}

// A failure goes to the log alone; the caller gets success either way.
std::expected<void, std::string> LayerPreviewWindows::open_window() {
  if (auto shown = show_preview_window(*windows_); !shown) logf("preview", "{}", shown.error());
  return {};
}

void LayerPreviewWindows::hide_window() {
  if (!windows_->has_window(kPreview)) return;
  if (auto hidden = windows_->hide(kPreview); !hidden)
    logf("preview", "window hide failed: {}", hidden.error());
}

}  // namespace orv::app
