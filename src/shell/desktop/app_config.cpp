/*
 * Answers from fixed tables which windows exist and which shell operations each may use, and
 * builds the content policy of their pages. The operations fall into four groups: every window,
 * the maximise toggle, main only and secondary only. Both lookups at the end read the same groups,
 * so an operation missing from all of them is unknown to one and refused by the other.
 */
#include "shell/desktop/app_config.hpp"

#include <fmt/format.h>

namespace orv::shell::desktop {

namespace {

// Granted to every window: information, events and read-only window queries.
constexpr std::array<std::string_view, 20> kEveryWindow = {
    "app.name",
    "app.version",
    "app.identifier",
    "app.shell_version",
    "event.emit",
    "event.emit_to",
    "window.list",
    "window.is_visible",
    "window.is_minimized",
    "window.is_maximized",
    "window.is_fullscreen",
    "window.is_focused",
    "window.is_decorated",
    "window.is_resizable",
    "window.title",
    "window.inner_size",
    "window.outer_size",
    "window.inner_position",
    "window.outer_position",
    "window.scale_factor",
};
constexpr std::string_view kToggleMaximize = "window.toggle_maximize";

// Only the operator console may raise windows, open dialogs, end or restart the program and
// use the updater.
constexpr std::array<std::string_view, 12> kMainOnly = {
    "window.show",   "window.unminimize", "window.set_focus", "dialog.message",
    "dialog.open",   "dialog.save",       "process.exit",     "process.relaunch",
    "updater.check", "updater.download",  "updater.install",  "updater.download_and_install",
};
// The secondary windows may hide themselves (and each other); the console may not.
constexpr std::string_view kSecondaryOnly = "window.hide";

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view op) {
  for (auto o : list) {
    if (o == op) return true;
  }
  return false;
}

}  // namespace

// The label must match exactly. The pointer leads into a constant table, so it stays valid for the
// whole run; an unknown label gives null.
const WindowSpec* find_window_spec(std::string_view label) {
  for (const auto& spec : kWindowSpecs) {
    if (spec.label == label) return &spec;
  }
  return nullptr;
}

std::string content_security_policy(bool development, std::string_view script_hashes) {
  std::string connect = fmt::format("'self' ipc: http://ipc.localhost {}", kVendorApiHost);
  if (development) connect += " ws://localhost:1420 http://localhost:1420";
  // The placeholders are numbered because the host is used out of order and the hashes come last.
  // Hashes get a leading space here: 'sha256-x' yields "script-src 'self' 'sha256-x'", while none
  // leaves "script-src 'self'".
  return fmt::format(
      "default-src 'self'; "
      "script-src 'self'{2}; "
      "style-src 'self' 'unsafe-inline'; "
      "font-src 'self' data:; "
      "img-src 'self' data: blob: {0}; "
      "media-src 'self' blob: http://kjvideo.localhost kjvideo:; "
      "connect-src {1}; "
      "object-src 'none'; "
      "frame-src 'none'",
      kVendorApiHost, connect,
      script_hashes.empty() ? std::string() : " " + std::string(script_hashes));
}

bool is_shell_op(std::string_view op) {
  return listed(kEveryWindow, op) || op == kToggleMaximize || listed(kMainOnly, op) ||
         op == kSecondaryOnly;
}

bool shell_op_allowed(std::string_view window, std::string_view op) {
  // Must come first: below, whatever is not "main" counts as a secondary window, so an unknown
  // label would otherwise gain window.hide. As it stands, "lyrics" may hide, "main" may not, and
  // an unlisted label gets nothing.
  if (!find_window_spec(window)) return false;
  if (listed(kEveryWindow, op) || op == kToggleMaximize) return true;
  const bool main = window == "main";
  if (listed(kMainOnly, op)) return main;
  if (op == kSecondaryOnly) return !main;
  return false;
}

}  // namespace orv::shell::desktop
