#pragma once
// Where the operator interface's files are served from when no --ui-dir is given.
#include <filesystem>

namespace orv::app {

// The built interface (ui/dist in the source tree) when there is one, else the small
// placeholder page beside it.
std::filesystem::path default_ui_dir();

}  // namespace orv::app
