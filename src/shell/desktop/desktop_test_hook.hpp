#pragma once
// The desktop window's test hook: with ORVELLA_TEST_HOOK naming a socket path, the shell
// listens there (a Unix socket only this user may open) so a test can drive the real windows as
// a browser test drives chromium. One JSON request per line, one answer per line:
//   {"id": N, "op": "eval", "window": LABEL or "popup", "script": BODY}
//       runs BODY as an async function in that window's page (or the latest window a page
//       opened) and answers its value: {"id": N, "ok": VALUE} or {"id": N, "error": TEXT};
//   {"id": N, "op": "windows"}     every window: label, title, visibility, frame, work area;
//   {"id": N, "op": "dialogs"}     the other top-level windows on screen (print, file dialogs);
//   {"id": N, "op": "close_dialogs"}  cancels them;
//   {"id": N, "op": "screenshot", "path": P}  writes the whole screen as PNG to P;
//   {"id": N, "op": "pixels", "points": [[X, Y], ...]}
//       the screen's colours at those points: [[R, G, B], ...].
// Without the variable nothing listens.
#include <gio/gio.h>

#include <filesystem>
#include <memory>

#include "shell/desktop/desktop_shell.hpp"

namespace orv::shell::desktop {

class TestHook {
 public:
  // Listens on `path`; nullptr (with a "desktop: " line on stderr) when it cannot.
  static std::unique_ptr<TestHook> start(DesktopShell::Impl& shell,
                                         const std::filesystem::path& path);
  ~TestHook();
  TestHook(const TestHook&) = delete;
  TestHook& operator=(const TestHook&) = delete;

 private:
  struct State;
  TestHook(GSocketService* service, std::filesystem::path path, std::unique_ptr<State> state);
  GSocketService* service_;
  std::filesystem::path path_;
  std::unique_ptr<State> state_;
};

}  // namespace orv::shell::desktop
