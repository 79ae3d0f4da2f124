#pragma once
// The labels of the interface windows. Events can be sent to one label; a page names the window
// it plays when it connects.
#include <array>
#include <string_view>

namespace orv::shell {

inline constexpr std::array<std::string_view, 5> kWindowLabels = {"main", "lyrics", "rotation",
                                                                  "preview", "shortcuts"};
inline constexpr std::string_view kMainWindow = "main";

constexpr bool is_window_label(std::string_view label) {
  for (auto l : kWindowLabels) {
    if (l == label) return true;
  }
  return false;
}

}  // namespace orv::shell
