/*
 * Flushes output and ends the process without destructors or exit handlers while shut-down steps
 * still run; otherwise it returns the code unchanged.
 */
#include "app/exit_status.hpp"

#include <cstdio>
#include <cstdlib>

#include "core/bounded_wait.hpp"
#include "core/log.hpp"

namespace orv::app {

int end_without_unwinding_if_left_behind(int code) {
  const std::size_t left = orv::left_behind();
  if (left == 0) return code;
  orv::logf("orvella", "exiting with {} shut-down step{} still running", left,
            left == 1 ? "" : "s");
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace orv::app
