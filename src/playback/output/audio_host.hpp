#pragma once
// The audio output device layer: an `AudioHost` lists the machine's output devices, names the
// default one, reports each device's default configuration and opens callback streams on it.
//
// Two hosts exist: PortAudio (the real sound card) and `NullAudioHost` (null_host.hpp: named
// fake devices pulled by a test or by a real-time clock, output captured). `make_system_audio_host`
// picks PortAudio when it finds an output device and the null host otherwise, so a machine without
// a sound card (CI, the headless main job) still plays.
//
// Real-time contract of a stream's render callback:
//  - it runs on the host's audio thread (PortAudio's callback thread, or the thread that pulls a
//    null device) and must fill `frames * channels` interleaved float samples;
//  - the buffer arrives zero-filled, so a callback that has nothing to play may just return;
//  - the host allocates nothing and takes no lock of the caller's around the call, and the
//    callback must not call back into the host (opening or dropping streams);
//  - exceptions escaping the callback are caught by the host: the block is played as silence and
//    counted (`OutputStream::silenced_blocks`), and the first of a stream is written to stderr.
// Destroying an `OutputStream` stops it; once the destructor returns the callbacks never run again.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::playback::output {

// Failures of the device layer. The display texts are what the operator reads inside the
// karaoke and DJ error messages, so they are fixed.
enum class HostErrorKind {
  DeviceNotAvailable,        // the device is gone (unplugged) when configuring or opening
  StreamTypeNotSupported,    // the sample type is not supported by the device
  StreamConfigNotSupported,  // channels, rate or buffer size not supported
  InvalidArgument,
  StreamIdOverflow,
  DeviceGoneOnPlay,  // the device vanished when the stream was started
  NoDevice,          // there is no (default) output device, or the output has been closed
  BackendSpecific,   // anything else; `description` carries the backend's text
};

struct HostError {
  HostErrorKind kind = HostErrorKind::BackendSpecific;
  std::string description;  // only for BackendSpecific

  static HostError backend(std::string description) {
    return {HostErrorKind::BackendSpecific, std::move(description)};
  }
  friend bool operator==(const HostError&, const HostError&) = default;
};

// "The requested device is no longer available. For example, it has been unplugged.",
// "A backend-specific error has occurred: {}", "NoDevice", ...
std::string display(const HostError& error);

// One output-capable device as the host enumerates it. `id` is the host's own identity for the
// device (stable for the host's lifetime); `name` is absent when the device's name cannot be read.
struct DeviceInfo {
  std::string id;
  std::optional<std::string> name;
  friend bool operator==(const DeviceInfo&, const DeviceInfo&) = default;
};

struct BufferSizeRange {
  std::uint32_t min_frames = 0;
  std::uint32_t max_frames = 0;
  bool contains(std::uint32_t frames) const { return frames >= min_frames && frames <= max_frames; }
};

// A device's default output configuration. Streams always carry 32-bit float samples.
struct DeviceConfig {
  std::uint16_t channels = 2;
  std::uint32_t sample_rate = 48000;
  std::optional<BufferSizeRange> buffer_range;  // absent: the device does not report one
};

// What a stream is opened with.
struct StreamConfig {
  std::uint16_t channels = 2;
  std::uint32_t sample_rate = 48000;
  std::optional<std::uint32_t> buffer_frames;  // absent: the device chooses
  friend bool operator==(const StreamConfig&, const StreamConfig&) = default;
};

// The block a render callback fills.
struct RenderBuffer {
  float* data = nullptr;
  std::size_t frames = 0;
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::size_t samples() const { return frames * channels; }
};

using RenderCallback = std::move_only_function<void(const RenderBuffer&)>;
// Called at most once per failure, on a host thread, when a running stream breaks (device
// unplugged). It should only record the failure (store a flag).
using StreamErrorCallback = std::move_only_function<void(const HostError&)>;

class OutputStream {
 public:
  virtual ~OutputStream() = default;
  // Starts (or restarts) calling the render callback.
  virtual std::expected<void, HostError> play() = 0;
  // Stops calling it; the device plays silence.
  virtual std::expected<void, HostError> pause() = 0;
  virtual const StreamConfig& config() const = 0;
  // Blocks played as silence because the render callback threw, since the stream opened.
  virtual std::uint64_t silenced_blocks() const = 0;
};

// What a host does with a block whose render callback threw `why`, once it has silenced it:
// counts it in the stream's `count` and writes the first of the stream to stderr.
void count_silenced_block(std::atomic<std::uint64_t>& count, std::string_view why);

class AudioHost {
 public:
  virtual ~AudioHost() = default;
  virtual std::string_view host_name() const = 0;
  // Output-capable devices in the host's order.
  virtual std::expected<std::vector<DeviceInfo>, HostError> output_devices() = 0;
  virtual std::optional<DeviceInfo> default_output_device() = 0;
  virtual std::expected<DeviceConfig, HostError> default_output_config(
      const DeviceInfo& device) = 0;
  // Opens a paused stream; call `play()` to start it.
  virtual std::expected<std::unique_ptr<OutputStream>, HostError> open_output_stream(
      const DeviceInfo& device, const StreamConfig& config, RenderCallback render,
      StreamErrorCallback on_error) = 0;
};

// The readable device names for device pickers: the default device's name first and only once,
// then every other readable name in enumeration order (duplicates of other names kept). A failed
// enumeration lists only the default device, if any.
std::vector<std::string> output_device_names(AudioHost& host);

// The first device whose name equals `name` byte for byte (no case folding); devices without a
// readable name are skipped. Absent when none matches; the error when enumeration fails.
std::expected<std::optional<DeviceInfo>, HostError> find_output_device(AudioHost& host,
                                                                       std::string_view name);

// The host the application plays on: PortAudio when it finds at least one output device,
// otherwise a null host with one real-time device named `kNullDeviceName` as the default.
// The environment variable ORV_AUDIO_BACKEND=null forces the null host.
std::shared_ptr<AudioHost> make_system_audio_host();

inline constexpr std::string_view kNullDeviceName = "Null Output";

}  // namespace orv::playback::output
