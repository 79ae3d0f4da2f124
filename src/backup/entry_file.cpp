/*
 * Uses lstat to judge the name itself; a failed lstat answers false.
 */
#include "backup/entry_file.hpp"

#include <sys/stat.h>

namespace orv::backup {

bool is_regular_entry(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace orv::backup
