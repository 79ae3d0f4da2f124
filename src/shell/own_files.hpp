#pragma once
// The shell's own files in the data folder, which no command may write over
// (core/write_destination.hpp): the single-instance lock and its socket, the updater's settings
// file and download folder, the desktop window state and the web view's storage.
#include <filesystem>
#include <vector>

namespace orv::shell {

struct ShellOwnFiles {
  std::vector<std::filesystem::path> files;
  std::vector<std::filesystem::path> folders;  // everything inside
};

ShellOwnFiles shell_own_files(const std::filesystem::path& data_dir);

}  // namespace orv::shell
