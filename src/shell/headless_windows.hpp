#pragma once
// The window layer of the browser bridge. There are no windows of our own: a window is a
// browser window (or tab) whose page connected with its label. Showing a window asks the main
// console's page to open the label's address; hiding, focusing and full screen are asked of the
// window's own page. Every request is the event "shell-window-request" with the payload
// {"label": L, "action": "show"|"hide"|"focus"|"fullscreen", "fullscreen": bool}.
//
// The layer keeps each window's visibility and full-screen state as last set. A window counts
// as visible from the moment it is shown, or a page of its label connects, until it is hidden or
// the last page of its label disconnects (the host closed that browser window). The main window
// is always there and visible.
#include <map>
#include <mutex>
#include <string>

#include "core/events.hpp"
#include "core/shell/window_layer.hpp"

namespace orv::shell {

inline constexpr std::string_view kWindowRequestEvent = "shell-window-request";

class HeadlessWindows final : public WindowLayer {
 public:
  // `events` must outlive the layer.
  explicit HeadlessWindows(EventSink& events);

  bool has_window(std::string_view label) override;
  Result<bool> is_visible(std::string_view label) override;
  Result<void> show(std::string_view label) override;
  Result<void> hide(std::string_view label) override;
  Result<void> set_focus(std::string_view label) override;
  Result<bool> is_fullscreen(std::string_view label) override;
  Result<void> set_fullscreen(std::string_view label, bool fullscreen) override;

  // A page of `label` connected (true) or disconnected (false). Any thread.
  void page_presence(std::string_view label, bool connected);

 private:
  struct Window {
    bool visible = false;
    bool fullscreen = false;
    int pages = 0;
  };
  Window* find(std::string_view label);  // under mutex_
  void request(std::string_view target, std::string_view label, std::string_view action,
               bool fullscreen);
  void announce(std::string_view label, bool visible);

  EventSink& events_;
  std::mutex mutex_;  // never held while an event is sent
  std::map<std::string, Window, std::less<>> windows_;
};

}  // namespace orv::shell
