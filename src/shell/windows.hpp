#pragma once
// The labels of the interface windows. Events can be sent to one label; a page names the window
// it plays when it connects.
#include <array>
#include <string_view>

namespace orv::shell {

inline constexpr std::array<std::string_view, 5> kWindowLabels = {"main", "lyrics", "rotation",
                                                                  "preview", "shortcuts"};
inline constexpr std::string_view kMainWindow = "main";

// Sent to every page whenever a window is shown or hidden, however that came about (a command,
// its close button, the window manager, the host closing a browser window):
// {"label": L, "visible": bool}.
inline constexpr std::string_view kWindowVisibilityEvent = "window-visibility-changed";

constexpr bool is_window_label(std::string_view label) {
  for (auto l : kWindowLabels) {
    if (l == label) return true;
  }
  return false;
}

}  // namespace orv::shell
