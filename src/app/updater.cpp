/*
 * Gathers the updater's options from the data folder, the build's version and the running
 * executable, and returns it behind the service interface.
 */
#include "app/updater.hpp"

#include <string>
#include <system_error>
#include <utility>

#include "backup/backup_format.hpp"
#include "shell/updater.hpp"

namespace orv::app {

std::shared_ptr<shell::UpdateService> make_updater(const std::filesystem::path& data_dir) {
  shell::LinuxUpdaterOptions o;
  o.config = shell::load_updater_config(data_dir);
  o.current_version = backup::kAppVersion;
  o.update_dir = data_dir / std::string(shell::kUpdateFolder);
  std::error_code ec;
  // This link names the running executable; if it cannot be read, the path stays empty and nothing
  // is thrown.
  o.program = std::filesystem::read_symlink("/proc/self/exe", ec);
  return std::make_shared<shell::LinuxUpdater>(std::move(o));
}

}  // namespace orv::app
