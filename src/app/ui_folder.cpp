/*
 * Looks at the disk on each call to pick the interface folder below the compiled-in source path.
 */
#include "app/ui_folder.hpp"

#include <system_error>

namespace orv::app {

std::filesystem::path default_ui_dir() {
  const std::filesystem::path root = ORV_SOURCE_DIR;
  std::error_code ec;
  // With an error code, a failed lookup counts as no directory instead of throwing.
  if (std::filesystem::is_directory(root / "ui" / "dist", ec)) return root / "ui" / "dist";
  return root / "ui" / "placeholder";
}

}  // namespace orv::app
