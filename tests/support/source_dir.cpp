/*
 * Gives the source folder compiled in through the ORV_SOURCE_DIR macro.
 */
#include "support/source_dir.hpp"

namespace orv::testing {

std::filesystem::path source_dir() {
  return ORV_SOURCE_DIR;
}

}  // namespace orv::testing
