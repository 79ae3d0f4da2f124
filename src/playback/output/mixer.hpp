#pragma once
// The karaoke mixer: one output stream whose render callback sums any number of sinks. A sink is
// a queue of sources played one after another, with its own volume, pause and stop; every
// source is converted to the device's channel count and rate.
//
// Control changes (volume, pause, stop) take effect within 5 ms of audio: the mixer renders in
// slices of at most 5 ms and reads each sink's controls before every slice. A paused sink pulls
// nothing from its sources. Sources are built on the owning thread and, once played out, are
// freed there too (on the sink's next call), never on the audio thread.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "playback/output/audio_host.hpp"
#include "playback/output/sample_source.hpp"

namespace orv::playback::output {

struct MixerCore;
struct SinkCore;

class Sink {
 public:
  Sink(Sink&&) noexcept;
  Sink& operator=(Sink&&) noexcept;
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;
  ~Sink();  // dropping a sink stops it

  void set_volume(float volume);  // linear factor
  float volume() const;
  void pause();
  void play();  // unpause
  bool is_paused() const;
  // Drops every queued source at once; the sink stays silent from then on.
  void stop();
  void append(std::unique_ptr<SampleSource> source);
  // Sources not yet played to their end; 0 means the sink has played everything.
  std::size_t queued() const;

 private:
  friend class MixerHandle;
  explicit Sink(std::shared_ptr<SinkCore> core);
  std::shared_ptr<SinkCore> core_;
};

// What sinks are created on. It does not keep the output open.
class MixerHandle {
 public:
  MixerHandle() = default;
  // Fails with NoDevice when the output has been closed.
  std::expected<Sink, HostError> create_sink() const;
  bool alive() const { return !core_.expired(); }

 private:
  friend class OutputMixer;
  explicit MixerHandle(std::weak_ptr<MixerCore> core) : core_(std::move(core)) {}
  std::weak_ptr<MixerCore> core_;
};

class OutputMixer {
 public:
  // Opens a playing stream on the device with its default configuration.
  static std::expected<std::unique_ptr<OutputMixer>, HostError> open(AudioHost& host,
                                                                     const DeviceInfo& device);
  // Closes the stream: every sink falls silent and the handles expire.
  ~OutputMixer();
  OutputMixer(const OutputMixer&) = delete;
  OutputMixer& operator=(const OutputMixer&) = delete;

  MixerHandle handle() const { return MixerHandle(core_); }
  const StreamConfig& config() const;
  const DeviceInfo& device() const { return device_; }
  // Set once the device reported a failure (unplugged); the mixer stays usable but silent.
  bool failed() const;
  // Blocks the stream played as silence because rendering them failed.
  std::uint64_t silenced_blocks() const { return stream_->silenced_blocks(); }

 private:
  OutputMixer() = default;
  DeviceInfo device_;
  std::shared_ptr<MixerCore> core_;
  std::unique_ptr<OutputStream> stream_;
};

}  // namespace orv::playback::output
