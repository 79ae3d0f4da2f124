#pragma once
// Counts the folders the process opens for listing while a FolderReads is alive: the test
// binary's own opendir and fdopendir stand in front of the C library's and note each folder
// before handing the call on.
#include <filesystem>
#include <map>
#include <string>

namespace orv::library::testing {

class FolderReads {
 public:
  // Notes the folders at or below `under` (others are not counted).
  explicit FolderReads(const std::filesystem::path& under);
  ~FolderReads();
  FolderReads(const FolderReads&) = delete;
  FolderReads& operator=(const FolderReads&) = delete;

  // How often each folder was opened, by its path relative to `under` ("." for `under` itself).
  std::map<std::string, int> counts() const;
};

}  // namespace orv::library::testing
