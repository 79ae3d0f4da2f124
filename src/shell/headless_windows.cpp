/*
 * Keeps a table of window states, filled once from kWindowLabels, and turns calls on it into
 * events for the pages. A call that changes a window looks up its entry and updates it under
 * mutex_, then drops the lock before it sends a request to the page that must act. A visibility
 * event follows only if the visible flag flipped. page_presence works the other way round: a page
 * coming or going updates the entry, and no request is sent.
 */
#include "shell/headless_windows.hpp"

#include <fmt/format.h>

#include "shell/windows.hpp"

namespace orv::shell {

namespace {

std::string not_found(std::string_view label) {
  return fmt::format("window not found: {}", label);
}

}  // namespace

HeadlessWindows::HeadlessWindows(EventSink& events) : events_(events) {
  for (auto label : kWindowLabels) windows_.emplace(std::string(label), Window{});
  // The result of find is used directly, so kWindowLabels must contain kMainWindow.
  windows_.find(kMainWindow)->second.visible = true;
}

// The pointer leads into windows_, so callers use it only while they hold mutex_.
HeadlessWindows::Window* HeadlessWindows::find(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

bool HeadlessWindows::has_window(std::string_view label) {
  std::lock_guard<std::mutex> g(mutex_);
  return find(label) != nullptr;
}

HeadlessWindows::Result<bool> HeadlessWindows::is_visible(std::string_view label) {
  std::lock_guard<std::mutex> g(mutex_);
  Window* w = find(label);
  if (w == nullptr) return std::unexpected(not_found(label));
  return w->visible;
}

HeadlessWindows::Result<void> HeadlessWindows::show(std::string_view label) {
  bool changed = false;
  {
    std::lock_guard<std::mutex> g(mutex_);
    Window* w = find(label);
    if (w == nullptr) return std::unexpected(not_found(label));
    // Compared before the flag is overwritten: a second show still sends its request, but
    // announces nothing.
    changed = !w->visible;
    w->visible = true;
  }
  // Only the console's page can open another browser window.
  request(kMainWindow, label, "show", false);
  if (changed) announce(label, true);
  return {};
}

HeadlessWindows::Result<void> HeadlessWindows::hide(std::string_view label) {
  bool changed = false;
  {
    std::lock_guard<std::mutex> g(mutex_);
    Window* w = find(label);
    if (w == nullptr) return std::unexpected(not_found(label));
    if (label == kMainWindow) return std::unexpected("the main window cannot be hidden");
    changed = w->visible;
    w->visible = false;
    // Cleared with visibility, so a window shown again does not start out as full screen.
    w->fullscreen = false;
  }
  request(label, label, "hide", false);
  if (changed) announce(label, false);
  return {};
}

HeadlessWindows::Result<void> HeadlessWindows::set_focus(std::string_view label) {
  {
    std::lock_guard<std::mutex> g(mutex_);
    // The entry is only tested for existence, as focus is not part of the stored state.
    if (find(label) == nullptr) return std::unexpected(not_found(label));
  }
  request(label, label, "focus", false);
  return {};
}

HeadlessWindows::Result<bool> HeadlessWindows::is_fullscreen(std::string_view label) {
  std::lock_guard<std::mutex> g(mutex_);
  Window* w = find(label);
  if (w == nullptr) return std::unexpected(not_found(label));
  return w->fullscreen;
}

HeadlessWindows::Result<void> HeadlessWindows::set_fullscreen(std::string_view label,
                                                              bool fullscreen) {
  {
    std::lock_guard<std::mutex> g(mutex_);
    Window* w = find(label);
    if (w == nullptr) return std::unexpected(not_found(label));
    w->fullscreen = fullscreen;
  }
  request(label, label, "fullscreen", fullscreen);
  return {};
}

void HeadlessWindows::page_presence(std::string_view label, bool connected) {
  bool changed = false;
  {
    std::lock_guard<std::mutex> g(mutex_);
    Window* w = find(label);
    if (w == nullptr || label == kMainWindow) return;
    // Two pages of one label bring pages to 2. The first disconnect leaves 1 and the window
    // visible; the second reaches 0 and hides it. A disconnect at 0 does not take the count below
    // zero.
    const bool was = w->visible;
    if (connected) {
      ++w->pages;
      w->visible = true;
    } else if (w->pages > 0 && --w->pages == 0) {
      w->visible = false;
      w->fullscreen = false;
    }
    // After hide, the flag is already false, so the last page leaving is not announced again.
    changed = was != w->visible;
  }
  // The host closing a display's browser window hides it as the console's button would.
  if (changed) announce(label, connected);
}

void HeadlessWindows::announce(std::string_view label, bool visible) {
  nlohmann::ordered_json payload;
  payload["label"] = label;
  payload["visible"] = visible;
  events_.emit(kWindowVisibilityEvent, payload);
}

// The target is the page that receives the event, and the label is the window it concerns. They
// differ for show, which goes to the main page.
void HeadlessWindows::request(std::string_view target, std::string_view label,
                              std::string_view action, bool fullscreen) {
  nlohmann::ordered_json payload;
  payload["label"] = label;
  payload["action"] = action;
  payload["fullscreen"] = fullscreen;
  events_.emit_to(target, kWindowRequestEvent, payload);
}

}  // namespace orv::shell
