#pragma once
// The program's updater: the Linux updater over the data folder's configuration and update
// folder, offering updates from this build's version to the running program's file.
#include <filesystem>
#include <memory>

#include "core/shell/process_control.hpp"

namespace orv::app {

std::shared_ptr<shell::UpdateService> make_updater(const std::filesystem::path& data_dir);

}  // namespace orv::app
