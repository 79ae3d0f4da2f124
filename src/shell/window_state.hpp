#pragma once
// Window-state memory: the geometry and look each remembered window had when it was last seen,
// kept in ".window-state.json" in the data folder so the windows reopen the way the operator
// left them. "preview" and "shortcuts" are never remembered: they open at their configured size
// every time.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orv::shell {

inline constexpr std::string_view kWindowStateFile = ".window-state.json";

// Position and size are those of the normal (not maximised, not full-screen) window, so that
// leaving a maximised window restores the size it had before.
struct WindowState {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool maximized = false;
  bool visible = false;
  bool decorated = true;
  bool fullscreen = false;

  bool operator==(const WindowState&) const = default;
};

using WindowStates = std::map<std::string, WindowState, std::less<>>;

// {"main":{"x":..,"y":..,"width":..,"height":..,"maximized":..,"visible":..,"decorated":..,
// "fullscreen":..},...} with two-space indentation, labels in sorted order.
std::string window_states_json(const WindowStates& states);

// Reads that form. A record that is not an object with all eight fields of the right types and
// a non-zero size is skipped and named in `skipped`; a document that is not a JSON object is an
// error.
struct ParsedWindowStates {
  WindowStates states;
  std::vector<std::string> skipped;
};
std::expected<ParsedWindowStates, std::string> parse_window_states(std::string_view text);

// The states of one run: loaded at start, updated as windows change, written back whole.
// Not thread-safe: the desktop shell uses it from its event-loop thread only.
class WindowStateStore {
 public:
  explicit WindowStateStore(std::filesystem::path file,
                            std::set<std::string, std::less<>> excluded = {"preview", "shortcuts"});

  // Reads the file. A missing file leaves the store empty; an unreadable or malformed one does
  // too, with one "window-state: " line on stderr (the file is replaced at the next save).
  void load();
  // Writes every remembered state atomically and clears `dirty`.
  std::expected<void, std::string> save();

  bool remembers(std::string_view label) const;
  std::optional<WindowState> get(std::string_view label) const;
  // Ignored for an excluded label. Marks the store changed when the state differs.
  void put(std::string_view label, const WindowState& state);

  // True when a state changed since the last load or save.
  bool dirty() const { return dirty_; }
  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  std::set<std::string, std::less<>> excluded_;
  WindowStates states_;
  bool dirty_ = false;
};

}  // namespace orv::shell
