/*
 * Counts the live guards per thread, so nested ones keep it quiet until the last is destroyed.
 */
#include "core/library_messages.hpp"

namespace orv {

namespace {
thread_local int t_quiet = 0;
}  // namespace

QuietLibraryMessages::QuietLibraryMessages() {
  ++t_quiet;
}

QuietLibraryMessages::~QuietLibraryMessages() {
  --t_quiet;
}

bool library_messages_quiet() {
  return t_quiet > 0;
}

}  // namespace orv
