#pragma once
// The run in the desktop windows: the desktop shell over the application, the show closing with
// the main window, a later launch bringing that window forward.
#include <optional>

namespace orv::app {

struct Launch;

// Runs the program in its desktop windows until the main window closes; the exit status.
// nullopt when no window can be opened, or the build has no desktop shell (the caller runs
// headless instead).
std::optional<int> run_desktop(const Launch& launch);

}  // namespace orv::app
