#pragma once
// Why the engine could not start, or why a command was refused. The display texts are shown to
// the operator as they stand.
#include <string>

namespace orv::dj {

enum class EngineErrorKind { DeviceNotFound, StreamBuild, RingFull, NotRunning };

struct EngineError {
  EngineErrorKind kind = EngineErrorKind::NotRunning;
  std::string text;  // the device name (DeviceNotFound) or the audio layer's text (StreamBuild)

  static EngineError device_not_found(std::string name) {
    return {EngineErrorKind::DeviceNotFound, std::move(name)};
  }
  static EngineError stream_build(std::string text) {
    return {EngineErrorKind::StreamBuild, std::move(text)};
  }
  static EngineError ring_full() { return {EngineErrorKind::RingFull, {}}; }
  static EngineError not_running() { return {EngineErrorKind::NotRunning, {}}; }

  friend bool operator==(const EngineError&, const EngineError&) = default;
};

// "output device not found: {}", "failed to build output stream: {}",
// "command ring full (engine overloaded or stalled)", "engine is not running".
std::string display(const EngineError& error);

}  // namespace orv::dj
