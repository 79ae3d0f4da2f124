/*
 * Turns the ORVELLA_EXE build macro into a function the tests can call.
 */
#include "orvella_exe.hpp"

namespace orv::testing {

const char* orvella_exe() {
  return ORVELLA_EXE;
}

}  // namespace orv::testing
