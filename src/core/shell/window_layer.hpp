#pragma once
// The interface windows as the window commands see them: found by label, shown, hidden,
// focused and switched to full screen. The desktop shell answers with its real windows; the
// browser bridge with windows the console opens in the browser. Each operation may fail with
// the window system's own text.
#include <expected>
#include <string>
#include <string_view>

namespace orv::shell {

class WindowLayer {
 public:
  template <typename T>
  using Result = std::expected<T, std::string>;

  virtual ~WindowLayer() = default;

  virtual bool has_window(std::string_view label) = 0;
  virtual Result<bool> is_visible(std::string_view label) = 0;
  virtual Result<void> show(std::string_view label) = 0;
  virtual Result<void> hide(std::string_view label) = 0;
  virtual Result<void> set_focus(std::string_view label) = 0;
  virtual Result<bool> is_fullscreen(std::string_view label) = 0;
  virtual Result<void> set_fullscreen(std::string_view label, bool fullscreen) = 0;
};

}  // namespace orv::shell
