/*
 * Registers commands that check their arguments, ask the shell's window layer or URL opener to
 * act, and pass a refusal on as the command's error. The toggles and queries for the two display
 * windows go through two shared helpers. No visibility or full-screen state is kept here: it is
 * read from the window layer on each call, and a toggle answers with the state it has just set.
 */
#include "app/commands/windows.hpp"

#include <fmt/format.h>

#include <string>

#include "app/command_context.hpp"
#include "core/shell/url_opener.hpp"
#include "core/shell/window_layer.hpp"
#include "core/text.hpp"

namespace orv::app {

namespace {

// Flips the window and answers its new visibility: true after showing, false after hiding.
// `missing` is the error text for a label with no window. Each step returns at once on failure, so
// a window whose visibility can't be read is neither shown nor hidden.
Result toggle_display(shell::WindowLayer& windows, std::string_view label,
                      std::string_view missing) {
  if (!windows.has_window(label)) return std::unexpected(std::string(missing));
  auto visible = windows.is_visible(label);
  if (!visible) return std::unexpected(visible.error());
  if (*visible) {
    if (auto r = windows.hide(label); !r) return std::unexpected(r.error());
    return false;
  }
  // The window is shown before it is focused. If only the focus fails, the answer is that error
  // and the window stays shown.
  if (auto r = windows.show(label); !r) return std::unexpected(r.error());
  if (auto r = windows.set_focus(label); !r) return std::unexpected(r.error());
  return true;
}

// A window that doesn't exist counts as not visible, so a query answers false where
// `toggle_display` would return an error. Only a failed visibility read is an error here.
Result display_visible(shell::WindowLayer& windows, std::string_view label) {
  if (!windows.has_window(label)) return false;
  auto visible = windows.is_visible(label);
  if (!visible) return std::unexpected(visible.error());
  return *visible;
}

constexpr std::string_view kLyricsMissing = "Lyrics window not found";
constexpr std::string_view kRotationMissing = "Rotation window not found";

}  // namespace

void register_window_commands(CommandRegistry& registry) {
  registry.immediate(
      "open_external", {"opener"}, [](CommandContext& c, shell::UrlOpener& opener) -> Result {
        const auto url = c.arg<std::string>("url");
        // This check comes before the opener is called, so a URL it refuses never reaches the
        // system's handler.
        if (!shell::is_openable_url(url)) return std::unexpected("Only http(s) URLs can be opened");
        if (auto r = opener.open(url); !r) {
          return std::unexpected(fmt::format("Failed to open browser: {}", r.error()));
        }
        return nullptr;
      });

  registry.immediate("toggle_lyrics_window", {"app"},
                     [](CommandContext&, shell::WindowLayer& windows) -> Result {
                       return toggle_display(windows, "lyrics", kLyricsMissing);
                     });

  // Sets the state the caller names instead of flipping the current one, so sending the same value
  // twice asks for the same state again. It answers null, not the visibility.
  registry.immediate("set_lyrics_window_visible", {"app"},
                     [](CommandContext& c, shell::WindowLayer& windows) -> Result {
                       const bool visible = c.arg<bool>("visible");
                       if (!windows.has_window("lyrics"))
                         return std::unexpected(std::string(kLyricsMissing));
                       if (visible) {
                         if (auto r = windows.show("lyrics"); !r) return std::unexpected(r.error());
                         if (auto r = windows.set_focus("lyrics"); !r)
                           return std::unexpected(r.error());
                       } else if (auto r = windows.hide("lyrics"); !r) {
                         return std::unexpected(r.error());
                       }
                       return nullptr;
                     });

  registry.immediate("get_lyrics_window_visible", {"app"},
                     [](CommandContext&, shell::WindowLayer& windows) -> Result {
                       return display_visible(windows, "lyrics");
                     });

  registry.immediate("toggle_rotation_window", {"app"},
                     [](CommandContext&, shell::WindowLayer& windows) -> Result {
                       return toggle_display(windows, "rotation", kRotationMissing);
                     });

  registry.immediate("get_rotation_window_visible", {"app"},
                     [](CommandContext&, shell::WindowLayer& windows) -> Result {
                       return display_visible(windows, "rotation");
                     });

  registry.immediate("toggle_window_fullscreen", {"app"},
                     [](CommandContext& c, shell::WindowLayer& windows) -> Result {
                       const auto label = c.arg<std::string>("label");
                       // The label comes from the caller and may name any window, so it is checked
                       // first and the error text repeats it through `echoed`.
                       if (!windows.has_window(label))
                         return std::unexpected(fmt::format("{} window not found", echoed(label)));
                       auto fullscreen = windows.is_fullscreen(label);
                       if (!fullscreen) return std::unexpected(fullscreen.error());
                       // The new state is the opposite of the one just read: a window in full
                       // screen gives `entering` false and leaves it. The same value is the
                       // command's answer.
                       const bool entering = !*fullscreen;
                       if (auto r = windows.set_fullscreen(label, entering); !r)
                         return std::unexpected(r.error());
                       // Focus only matters for a window that now covers the screen; a refusal
                       // changes nothing.
                       if (entering) (void)windows.set_focus(label);
                       return entering;
                     });
}

}  // namespace orv::app
