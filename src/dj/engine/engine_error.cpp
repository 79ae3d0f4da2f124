/*
 * Turns an engine error into its operator text, appending the device name or audio layer's message
 * for the kinds that carry one.
 */
#include "dj/engine/engine_error.hpp"

namespace orv::dj {

std::string display(const EngineError& error) {
  switch (error.kind) {
    case EngineErrorKind::DeviceNotFound:
      return "output device not found: " + error.text;
    case EngineErrorKind::StreamBuild:
      return "failed to build output stream: " + error.text;
    case EngineErrorKind::RingFull:
      return "command ring full (engine overloaded or stalled)";
    // Leaves the switch for the shared return below, which also gives every path a result.
    case EngineErrorKind::NotRunning:
      break;
  }
  return "engine is not running";
}

}  // namespace orv::dj
