#pragma once
// The desktop application's fixed configuration: its identity, the five windows, the content
// security policy of their pages, and which of the shell's own operations each window may use.
// The program's named commands are not listed here: every window may call every one of them.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace orv::shell::desktop {

inline constexpr std::string_view kProductName = "Orvella";
inline constexpr std::string_view kVersion = "1.30.0";
inline constexpr std::string_view kIdentifier = "com.orvella.host";

// Deployment settings the policy admits.
inline constexpr std::string_view kVendorApiHost = "https://api.orvella.com";

// The pages' own origin: the interface files are served on this scheme.
inline constexpr std::string_view kAppScheme = "orv";
inline constexpr std::string_view kAppOrigin = "orv://localhost";
// The video scheme the windows load it under.
inline constexpr std::string_view kMediaScheme = "kjvideo";

struct WindowSpec {
  std::string_view label;
  std::string_view title;
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t min_width = 0;  // 0: no minimum
  std::uint32_t min_height = 0;
  bool visible = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  // Off for "main": dropped files reach the page's own drag-and-drop events there.
  bool shell_takes_drops = true;
};

// In the order they are created.
inline constexpr std::array<WindowSpec, 5> kWindowSpecs = {{
    {"main", "Orvella", 1200, 800, 0, 0, true, false, false, false},
    {"lyrics", "Lyrics - Orvella", 800, 600},
    {"rotation", "Rotation - Orvella", 800, 600},
    {"preview", "Preview - Orvella", 384, 320, 0, 0, false, true, true},
    {"shortcuts", "Keyboard Shortcuts - Orvella", 760, 720, 620, 520},
}};

const WindowSpec* find_window_spec(std::string_view label);

// The policy as one header value, directives in their fixed order. The development variant
// also admits the local development server on port 1420 for connections. `script_hashes`
// ("'sha256-...'" sources) admit the inline scripts of the page being served.
std::string content_security_policy(bool development = false, std::string_view script_hashes = {});

// Whether a page in `window` may use the shell operation `op` ("window.show", "dialog.open",
// ...). Unknown operations are never allowed.
bool shell_op_allowed(std::string_view window, std::string_view op);
// Whether `op` names an operation of the shell at all.
bool is_shell_op(std::string_view op);

}  // namespace orv::shell::desktop
