/*
 * Collects the paths the shell keeps for itself, built from the names its other parts define.
 */
#include "shell/own_files.hpp"

#include <string>

#include "shell/single_instance.hpp"
#include "shell/updater.hpp"
#include "shell/window_state.hpp"

namespace orv::shell {

ShellOwnFiles shell_own_files(const std::filesystem::path& data_dir) {
  ShellOwnFiles own;
  // The socket may lie in the runtime folder instead of data_dir, so the lock path is derived from
  // it.
  const std::filesystem::path socket = instance_socket_path(data_dir);
  own.files.push_back(socket);
  own.files.push_back(instance_lock_path(socket));
  own.files.push_back(data_dir / std::string(kUpdaterConfigFile));
  own.files.push_back(data_dir / std::string(kWindowStateFile));
  own.folders.push_back(data_dir / std::string(kUpdateFolder));
  own.folders.push_back(data_dir / "webview");  // the desktop web view's storage
  return own;
}

}  // namespace orv::shell
