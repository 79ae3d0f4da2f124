#pragma once
// Operations on the application's windows by label, as the commands and the close handling need
// them. Every operation may be called from any thread: off the event-loop thread it is handed
// to the loop and waited for. Positions and sizes are physical pixels. A label that names no
// window fails with "window not found: {label}".
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::shell::desktop {

struct Position {
  std::int32_t x = 0;
  std::int32_t y = 0;
};
struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
struct WorkArea {
  Position position;
  Size size;
};

class WindowHost {
 public:
  template <typename T>
  using Result = std::expected<T, std::string>;

  virtual ~WindowHost() = default;

  // Creates the configured windows that do not exist yet, in their order, restoring what the
  // window-state memory kept. Fails with a text when a window cannot be created.
  virtual Result<void> create_windows() = 0;
  // The labels of the windows that exist, in creation order.
  virtual std::vector<std::string> window_labels() = 0;

  virtual Result<bool> is_visible(std::string_view label) = 0;
  virtual Result<bool> is_minimized(std::string_view label) = 0;
  virtual Result<bool> is_fullscreen(std::string_view label) = 0;
  virtual Result<void> show(std::string_view label) = 0;
  virtual Result<void> hide(std::string_view label) = 0;
  virtual Result<void> unminimize(std::string_view label) = 0;
  virtual Result<void> set_focus(std::string_view label) = 0;
  virtual Result<void> set_fullscreen(std::string_view label, bool fullscreen) = 0;
  virtual Result<void> set_always_on_top(std::string_view label, bool on_top) = 0;
  virtual Result<Position> outer_position(std::string_view label) = 0;
  virtual Result<Size> outer_size(std::string_view label) = 0;
  virtual Result<void> set_position(std::string_view label, Position position) = 0;
  virtual Result<void> destroy(std::string_view label) = 0;
  // The work area of the monitor the window is on, or of the primary monitor (none when the
  // display reports no monitor).
  virtual std::optional<WorkArea> current_monitor(std::string_view label) = 0;
  virtual std::optional<WorkArea> primary_monitor() = 0;

  // Runs `task` on the event-loop thread later; dropped once the loop has ended.
  virtual void post(std::function<void()> task) = 0;
  // Ends the event loop; the shell's run() then returns `code`.
  virtual void exit(int code) = 0;
};

}  // namespace orv::shell::desktop
