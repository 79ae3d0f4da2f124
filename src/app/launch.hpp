#pragma once
// What every run starts from, whichever shell it opens: the choice between the desktop windows
// and the headless console, the folders of the interface and the data, the claim on the data
// folder's single instance, and what the shells lend the application alike.
#include <filesystem>
#include <memory>
#include <optional>

#include "app/command_line.hpp"
#include "app/setup.hpp"
#include "app/wiring.hpp"
#include "shell/single_instance.hpp"

namespace orv::app {

struct Launch {
  Options options;
  // The interface files, and the resource folder: the build puts the singers' phone app in its
  // "singer-www", which the local server hands to phones.
  std::filesystem::path ui_dir;
  std::filesystem::path data_dir;
  std::optional<std::filesystem::path> data_folder;  // none: the files live in working_dir
  std::filesystem::path working_dir;
  std::unique_ptr<shell::PrimaryInstance> primary;  // none: no single-instance guard
  int argc = 0;
  const char* const* argv = nullptr;
};

// Whether this run opens the desktop windows: asked for, a display to show them on, and a build
// that has them. Says why not when they were asked for.
bool opens_desktop(const Options& options);

// Settles the data folder, claims its single instance and finds the interface files. nullopt
// when this launch has handed over to the instance already running and is to end (status 0).
std::optional<Launch> prepare_launch(Options options, int argc, const char* const* argv);

// The states every shell lends alike; the shell adds its windows (and, headless, the process
// control).
ShellStates common_shell_states(const Launch& launch);

// The setup routine's folders. The shell's own files and folders (the instance lock, the
// updater's, the web view's) join the data folder's as destinations every command that writes a
// file refuses (app/data_folder.hpp).
SetupOptions setup_options(const Launch& launch);

}  // namespace orv::app
