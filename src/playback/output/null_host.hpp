#pragma once
// A deterministic audio host without hardware. Its devices are named fakes; their streams' render
// callbacks run only when the device is pulled, either by the test (`pull`, on the test's thread)
// or by the host's own real-time clock thread. What the streams of a device render in manual mode
// is summed and captured, so a test can read exactly what would have reached the speakers.
//
// Failures can be injected per device (configuration, opening, starting) and for the whole
// enumeration, and a device can be unplugged to exercise the streams' error callbacks.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "playback/output/audio_host.hpp"

namespace orv::playback::output {

struct NullDeviceSpec {
  std::optional<std::string> name;    // absent: a device whose name cannot be read
  std::uint16_t channels = 2;         // the most channels a stream may ask for; the capture width
  std::uint32_t sample_rate = 48000;  // the only rate the device runs at
  std::optional<BufferSizeRange> buffer_range = BufferSizeRange{16, 8192};
  std::uint32_t default_buffer_frames = 512;  // block size when a stream asks for none
  std::optional<HostError> config_error;      // default_output_config fails with it
  std::optional<HostError> open_error;        // open_output_stream fails with it
  std::optional<HostError> play_error;        // OutputStream::play fails with it
};

class NullAudioHost final : public AudioHost {
 public:
  enum class Clocking {
    Manual,  // callbacks run only inside `pull`; output is captured
    // A host thread calls every playing stream with whole buffers of its block size, each as
    // the audio before it has played, as a sound card does; nothing captured.
    RealTime,
  };

  // How the real-time clock's thread is scheduled.
  enum class ClockPriority {
    Normal,
    // What a sound server gives its audio thread: first-in first-out real-time scheduling at a
    // low priority where the system allows it (else the highest weight it allows, else none), so
    // the machine's other work does not hold a callback up for milliseconds. For the program's
    // own device; tests keep the normal scheduling.
    Audio,
  };

  // `default_device` indexes `devices` (absent: no default device).
  explicit NullAudioHost(std::vector<NullDeviceSpec> devices,
                         std::optional<std::size_t> default_device = 0,
                         Clocking clocking = Clocking::Manual,
                         ClockPriority priority = ClockPriority::Normal);
  ~NullAudioHost() override;
  NullAudioHost(const NullAudioHost&) = delete;
  NullAudioHost& operator=(const NullAudioHost&) = delete;

  std::string_view host_name() const override { return "Null"; }
  std::expected<std::vector<DeviceInfo>, HostError> output_devices() override;
  std::optional<DeviceInfo> default_output_device() override;
  std::expected<DeviceConfig, HostError> default_output_config(const DeviceInfo& device) override;
  std::expected<std::unique_ptr<OutputStream>, HostError> open_output_stream(
      const DeviceInfo& device, const StreamConfig& config, RenderCallback render,
      StreamErrorCallback on_error) override;

  // --- Test controls (any thread) ---

  // Makes `output_devices` fail with `error` (absent: succeed again).
  void set_enumeration_error(std::optional<HostError> error);
  void set_default_device(std::optional<std::size_t> index);
  // Replaces a device's failure injections and formats for streams opened from now on.
  void set_device_spec(std::size_t index, NullDeviceSpec spec);

  // Manual clocking: renders `frames` frames on every playing stream of the device, in blocks of
  // each stream's buffer size (the last block may be shorter), and appends the sum to the
  // device's capture. Paused streams contribute silence.
  void pull(std::size_t device, std::size_t frames);
  // The device's capture: interleaved samples in the device's channel count (a stream with fewer
  // channels fills the first ones).
  std::vector<float> captured(std::size_t device) const;
  // Takes the capture and starts an empty one.
  std::vector<float> take_captured(std::size_t device);

  // Every open stream of the device gets its error callback (DeviceNotAvailable) and is no longer
  // pulled; the device leaves the enumeration and opening it fails until `replug`.
  void unplug(std::size_t device);
  void replug(std::size_t device);
  // The next `blocks` renders of every stream open on the device fail as a render callback that
  // throws would: each block plays as silence and is counted.
  void fail_renders(std::size_t device, std::uint32_t blocks);

  std::size_t open_stream_count(std::size_t device) const;
  std::size_t playing_stream_count(std::size_t device) const;
  // The configuration of the most recently opened stream on the device.
  std::optional<StreamConfig> last_stream_config(std::size_t device) const;

  // The device id the enumeration gives for index `device` (for building a DeviceInfo by hand).
  static std::string device_id(std::size_t device);

 private:
  class Stream;
  struct Device;
  struct State;
  friend class Stream;

  void clock_loop(ClockPriority priority);

  std::shared_ptr<State> state_;
  std::thread clock_;
};

}  // namespace orv::playback::output
