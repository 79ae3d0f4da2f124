/*
 * Holds the parts of the output layer that do not depend on one backend: error texts, the count of
 * failed blocks, device lookup by name and the choice of host. The lookups work through the
 * `AudioHost` interface and list the devices afresh on each call, keeping no state between calls.
 */
#include "playback/output/audio_host.hpp"

#include <algorithm>
#include <cstdlib>

#include "core/log.hpp"
#include "playback/output/null_host.hpp"
#include "playback/output/portaudio_host.hpp"

namespace orv::playback::output {

void count_silenced_block(std::atomic<std::uint64_t>& count, std::string_view why) {
  // `fetch_add` returns the old count, so exactly one caller sees zero and logs, even if blocks
  // fail on several threads. Relaxed order is enough because no other data is published through
  // the counter.
  if (count.fetch_add(1, std::memory_order_relaxed) != 0) return;
  logf("audio",
       "a render callback failed ({}); the block plays as silence, and later failures of the "
       "stream are only counted",
       why);
}

std::string display(const HostError& error) {
  switch (error.kind) {
    case HostErrorKind::DeviceNotAvailable:
      return "The requested device is no longer available. For example, it has been unplugged.";
    case HostErrorKind::StreamTypeNotSupported:
      return "The requested stream type is not supported by the device.";
    case HostErrorKind::StreamConfigNotSupported:
      return "The requested stream configuration is not supported by the device.";
    case HostErrorKind::InvalidArgument:
      return "The requested device does not support this capability (invalid argument)";
    case HostErrorKind::StreamIdOverflow:
      return "Adding a new stream ID would cause an overflow";
    case HostErrorKind::DeviceGoneOnPlay:
      return "the device associated with the stream is no longer available";
    case HostErrorKind::NoDevice:
      return "NoDevice";
    case HostErrorKind::BackendSpecific:
      break;
  }
  // Only `BackendSpecific` breaks out of the switch to get here, so `description` is ignored for
  // the other kinds.
  return "A backend-specific error has occurred: " + error.description;
}

std::vector<std::string> output_device_names(AudioHost& host) {
  std::optional<std::string> default_name;
  if (auto device = host.default_output_device()) default_name = device->name;

  std::vector<std::string> names;
  if (auto devices = host.output_devices()) {
    for (const auto& device : *devices) {
      if (device.name) names.push_back(*device.name);
    }
  }
  if (default_name) {
    // Removes every copy of the default's name before putting it first: with default "B", the list
    // "A", "B", "B" becomes "B", "A".
    std::erase(names, *default_name);
    names.insert(names.begin(), *default_name);
  }
  return names;
}

std::expected<std::optional<DeviceInfo>, HostError> find_output_device(AudioHost& host,
                                                                       std::string_view name) {
  auto devices = host.output_devices();
  if (!devices) return std::unexpected(devices.error());
  for (auto& device : *devices) {
    // The device is moved out of the local list, which is dropped on return.
    if (device.name && *device.name == name) return std::optional<DeviceInfo>(std::move(device));
  }
  // An empty optional means the listing worked but held no such name, which callers can tell apart
  // from a `HostError`.
  return std::optional<DeviceInfo>();
}

std::shared_ptr<AudioHost> make_system_audio_host() {
  const char* forced = std::getenv("ORV_AUDIO_BACKEND");
  // Only the exact value "null" counts; an unset variable or any other value leaves the normal
  // choice in place.
  const bool force_null = forced != nullptr && std::string_view(forced) == "null";
  if (!force_null) {
    auto real = make_portaudio_host();
    if (real) {
      auto devices = real->output_devices();
      // A host that fails to list its devices is passed over just like one with an empty list, so
      // the caller gets the null host instead of an error.
      if (devices && !devices->empty()) return real;
    }
  }
  NullDeviceSpec spec;
  spec.name = std::string(kNullDeviceName);
  spec.channels = 2;
  spec.sample_rate = 48000;
  return std::make_shared<NullAudioHost>(std::vector<NullDeviceSpec>{spec}, 0,
                                         NullAudioHost::Clocking::RealTime,
                                         NullAudioHost::ClockPriority::Audio);
}

}  // namespace orv::playback::output
