#pragma once
// The operator's player panel: the karaoke audio commands (play a file, pause, resume, stop with
// a fade, the three volumes, key, tempo, seek, auto-advance, the output device, the playback
// snapshot and the CD+G picture), the completion settings (what happens between singers and how
// long fades last), and the preview on the cue device. None waits for the playback thread: each
// posts one command or reads the shared values and answers at once.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "app/command_registry.hpp"
#include "core/events.hpp"
#include "core/shell/window_host.hpp"
#include "core/shell/window_layer.hpp"
#include "playback/preview_player.hpp"

namespace orv::app {

// The three below.
void register_playback_commands(CommandRegistry& registry);
void register_audio_commands(CommandRegistry& registry);
void register_completion_setting_commands(CommandRegistry& registry);
void register_preview_commands(CommandRegistry& registry);

// `set_completion_mode`'s reading of a mode text: exact, case-sensitive names; anything else is
// "silence".
std::string completion_mode_text(std::uint8_t mode);

// The preview's output: the cue device, unless it is unset, blank, or the same output as the
// karaoke player's or the DJ master's (ignoring ASCII letter case and surrounding blanks); none
// means a silent preview.
std::optional<std::string> choose_preview_device(const std::optional<std::string>& cue,
                                                 const std::optional<std::string>& karaoke,
                                                 const std::optional<std::string>& dj);

// Places the "preview" window inside the main window's bottom-right corner (24 pixels in), else
// centred on the monitor, else at (24, 24); keeps it on the monitor's work area, shows it above
// the other windows and gives the focus back to "main". The error is the operator's text.
std::expected<void, std::string> place_preview_window(shell::desktop::WindowHost& windows);

// The preview thread's window requests, carried to the windows' own thread and not waited for;
// a failed placement goes to stderr and to the windows as "preview-window-error".
class DesktopPreviewWindows final : public playback::PreviewWindowRequests {
 public:
  DesktopPreviewWindows(shell::desktop::WindowHost& windows, EventSink& events)
      : windows_(windows), events_(events) {}
  std::expected<void, std::string> open_window() override;
  void hide_window() override;

 private:
  shell::desktop::WindowHost& windows_;
  EventSink& events_;
};

// The same requests where the windows are the browser console's (headless): the preview opens
// as a browser window at its label, as the lyrics and rotation windows do, and closes when the
// preview stops. An open preview window is only brought forward.
class LayerPreviewWindows final : public playback::PreviewWindowRequests {
 public:
  explicit LayerPreviewWindows(std::shared_ptr<shell::WindowLayer> windows)
      : windows_(std::move(windows)) {}
  std::expected<void, std::string> open_window() override;
  void hide_window() override;

 private:
  std::shared_ptr<shell::WindowLayer> windows_;
};

// Shows the "preview" window of a window layer that has no placement of its own (the browser
// console's); an open one is only focused.
std::expected<void, std::string> show_preview_window(shell::WindowLayer& windows);

}  // namespace orv::app
