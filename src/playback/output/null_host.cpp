/*
 * Plays audio streams on made-up devices with no sound hardware behind them. Opening a stream adds
 * a `StreamSlot` to the shared `State`, and its callback is then run either by `pull`, which mixes
 * the result into the device's capture, or by the clock thread, which renders in real time and
 * keeps nothing. One mutex, `State::mu`, guards devices and slots and stays locked while render
 * and error callbacks run, so a callback must not call a host or stream method that takes it.
 * Streams share ownership of the state and may outlive the host.
 */
#include "playback/output/null_host.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace orv::playback::output {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::string_view kIdPrefix = "null:";

// First-in first-out real-time at a low priority, as sound servers run their audio threads;
// where that is not allowed, the highest weight the normal scheduler allows (down to none).
void raise_to_audio_priority() {
  sched_param param{};
  param.sched_priority = 10;
  if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0) return;
  // Tries -11, -10 and so on up to -1 and keeps the first value accepted. On Linux a thread id
  // here changes this thread alone, not the whole process.
  for (int nice = -11; nice < 0; ++nice) {
    if (::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), nice) == 0) return;
  }
}

// Turns an id made by `device_id` back into its index: "null:12" goes 1, then 1 * 10 + 2 = 12. A
// missing prefix, an empty number or any character that is not a digit gives nullopt. Whether such
// a device exists is left to `device_at`.
std::optional<std::size_t> parse_device_id(std::string_view id) {
  if (!id.starts_with(kIdPrefix)) return std::nullopt;
  id.remove_prefix(kIdPrefix.size());
  if (id.empty()) return std::nullopt;
  std::size_t value = 0;
  for (char c : id) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::size_t>(c - '0');
  }
  return value;
}

}  // namespace

// A device keeps its place in the list when unplugged, so the ids of the others stay the same.
struct NullAudioHost::Device {
  NullDeviceSpec spec;
  bool unplugged = false;
  // Interleaved, `spec.channels` samples per frame; grows with every `pull` until `take_captured`
  // empties it.
  std::vector<float> capture;
  // Set only by an open that succeeded; refused configurations leave it as it was.
  std::optional<StreamConfig> last_config;
};

namespace {

// One open stream, held by both the state's list and its `Stream`. The fields that change are
// guarded by `State::mu`, except `silenced`; `config` is fixed once the stream is open, so it can
// be read without the lock.
struct StreamSlot {
  std::size_t device = 0;
  StreamConfig config;
  std::uint32_t block_frames = 0;
  // Copied from the device spec at opening, so a later `set_device_spec` does not change it.
  std::optional<HostError> play_error;
  RenderCallback render;
  StreamErrorCallback on_error;
  bool playing = false;
  // Set by `unplug` and never cleared: replugging the device does not revive the stream.
  bool broken = false;
  // Renders a test asked to fail as a throwing callback would.
  std::uint32_t failures_to_come = 0;
  // Atomic because `silenced_blocks()` reads it without the lock.
  std::atomic<std::uint64_t> silenced{0};
  std::vector<float> block;
  // Real-time clocking: frames rendered since `started`.
  SteadyClock::time_point started;
  // Advanced by the clock thread only; `pull` leaves it alone.
  std::uint64_t rendered = 0;

  // Runs the callback for `frames` frames into `block`, which it resizes only on the test's or
  // clock's thread when a longer block is asked for than ever before.
  void render_block(std::size_t frames) {
    const std::size_t samples = frames * config.channels;
    if (block.size() < samples) block.resize(samples);
    // The callback may add to the buffer instead of overwriting it, as the mixer does, so each
    // block starts from silence.
    std::fill_n(block.begin(), samples, 0.0f);
    RenderBuffer buffer{block.data(), frames, config.channels, config.sample_rate};
    try {
      if (failures_to_come > 0) {
        --failures_to_come;
        // Thrown inside the try so that a requested failure takes the same path as a real one.
        throw std::runtime_error("a failure the test asked for");
      }
      render(buffer);
    } catch (const std::exception& e) {
      // The callback may have written part of the block before throwing; none of that is to be
      // heard.
      std::fill_n(block.begin(), samples, 0.0f);
      count_silenced_block(silenced, e.what());
    } catch (...) {
      std::fill_n(block.begin(), samples, 0.0f);
      count_silenced_block(silenced, "unknown exception");
    }
  }
};

}  // namespace

struct NullAudioHost::State {
  mutable std::mutex mu;
  std::condition_variable wake;
  bool stopping = false;
  Clocking clocking = Clocking::Manual;
  std::vector<Device> devices;
  std::optional<std::size_t> default_device;
  std::optional<HostError> enumeration_error;
  std::vector<std::shared_ptr<StreamSlot>> streams;

  // For indexes parsed from a caller's id: out of range gives null, which becomes a
  // DeviceNotAvailable error. `checked` is for the test controls and throws instead.
  Device* device_at(std::size_t index) {
    return index < devices.size() ? &devices[index] : nullptr;
  }
  Device& checked(std::size_t index) {
    if (index >= devices.size()) throw std::out_of_range("null audio device index");
    return devices[index];
  }
};

class NullAudioHost::Stream final : public OutputStream {
 public:
  Stream(std::shared_ptr<State> state, std::shared_ptr<StreamSlot> slot)
      : state_(std::move(state)), slot_(std::move(slot)) {}

  // Waits for any render in progress, since that holds the same lock. Once this returns the
  // callback is not run again, so whoever owns the data it points to may free it.
  ~Stream() override {
    std::lock_guard lock(state_->mu);
    auto& streams = state_->streams;
    streams.erase(std::remove(streams.begin(), streams.end(), slot_), streams.end());
  }

  // A broken stream fails before the configured `play_error` is looked at. Playing a stream that
  // already plays leaves its clock untouched.
  std::expected<void, HostError> play() override {
    std::lock_guard lock(state_->mu);
    if (slot_->broken) return std::unexpected(HostError{HostErrorKind::DeviceGoneOnPlay, {}});
    if (const auto& error = slot_->play_error) return std::unexpected(*error);
    if (!slot_->playing) {
      slot_->playing = true;
      // Resume the real-time clock where it stopped instead of catching up the paused time.
      const auto already =
          std::chrono::duration<double>(static_cast<double>(slot_->rendered) /
                                        std::max<std::uint32_t>(slot_->config.sample_rate, 1));
      // With 24000 frames rendered at 48000 Hz the start is set 0.5 s back, so the clock finds
      // about 24000 frames played and carries on from there.
      slot_->started =
          SteadyClock::now() - std::chrono::duration_cast<SteadyClock::duration>(already);
    }
    // The clock may be in its idle wait; this starts the stream without waiting for that to run
    // out.
    state_->wake.notify_all();
    return {};
  }

  std::expected<void, HostError> pause() override {
    std::lock_guard lock(state_->mu);
    slot_->playing = false;
    return {};
  }

  const StreamConfig& config() const override { return slot_->config; }
  std::uint64_t silenced_blocks() const override { return slot_->silenced.load(); }

 private:
  std::shared_ptr<State> state_;
  std::shared_ptr<StreamSlot> slot_;
};

NullAudioHost::NullAudioHost(std::vector<NullDeviceSpec> devices,
                             std::optional<std::size_t> default_device, Clocking clocking,
                             ClockPriority priority)
    : state_(std::make_shared<State>()) {
  state_->clocking = clocking;
  for (auto& spec : devices) state_->devices.push_back(Device{std::move(spec), false, {}, {}});
  // An index outside the list leaves the host without a default device. `set_default_device`
  // applies the same rule, which lets `default_output_device` index the list unchecked.
  if (default_device && *default_device < state_->devices.size()) {
    state_->default_device = default_device;
  }
  if (clocking == Clocking::RealTime) {
    // Started last, because the thread reads the devices and clocking set up above.
    clock_ = std::thread([this, priority] { clock_loop(priority); });
  }
}

NullAudioHost::~NullAudioHost() {
  {
    std::lock_guard lock(state_->mu);
    // Changed under the lock, so the clock cannot test the flag and then miss the wake-up before
    // it starts to wait.
    state_->stopping = true;
  }
  state_->wake.notify_all();
  // The thread uses `this`, so it has to finish before the members go.
  if (clock_.joinable()) clock_.join();
}

std::string NullAudioHost::device_id(std::size_t device) {
  return std::string(kIdPrefix) + std::to_string(device);
}

std::expected<std::vector<DeviceInfo>, HostError> NullAudioHost::output_devices() {
  std::lock_guard lock(state_->mu);
  if (const auto& error = state_->enumeration_error) return std::unexpected(*error);
  std::vector<DeviceInfo> out;
  for (std::size_t i = 0; i < state_->devices.size(); ++i) {
    const Device& d = state_->devices[i];
    // Skipped devices leave gaps in the ids: with the second of three unplugged the list is
    // "null:0" and "null:2".
    if (d.unplugged || d.spec.channels == 0) continue;
    out.push_back(DeviceInfo{device_id(i), d.spec.name});
  }
  return out;
}

std::optional<DeviceInfo> NullAudioHost::default_output_device() {
  std::lock_guard lock(state_->mu);
  const std::optional<std::size_t>& chosen = state_->default_device;
  if (!chosen) return std::nullopt;
  const std::size_t i = *chosen;
  const Device& d = state_->devices[i];
  // No other device stands in for an unplugged default; after `replug` it is reported again.
  if (d.unplugged) return std::nullopt;
  return DeviceInfo{device_id(i), d.spec.name};
}

std::expected<DeviceConfig, HostError> NullAudioHost::default_output_config(
    const DeviceInfo& device) {
  std::lock_guard lock(state_->mu);
  const auto index = parse_device_id(device.id);
  Device* d = index ? state_->device_at(*index) : nullptr;
  if (d == nullptr || d->unplugged) {
    return std::unexpected(HostError{HostErrorKind::DeviceNotAvailable, {}});
  }
  if (d->spec.config_error) return std::unexpected(*d->spec.config_error);
  return DeviceConfig{d->spec.channels, d->spec.sample_rate, d->spec.buffer_range};
}

// Checks run in a fixed order that decides which error is seen: device present, the spec's
// `open_error`, arguments that make no sense, then what the device supports. The new stream does
// not run until `play`.
std::expected<std::unique_ptr<OutputStream>, HostError> NullAudioHost::open_output_stream(
    const DeviceInfo& device, const StreamConfig& config, RenderCallback render,
    StreamErrorCallback on_error) {
  std::lock_guard lock(state_->mu);
  const auto index = parse_device_id(device.id);
  Device* d = index ? state_->device_at(*index) : nullptr;
  if (!index || d == nullptr || d->unplugged) {
    return std::unexpected(HostError{HostErrorKind::DeviceNotAvailable, {}});
  }
  if (d->spec.open_error) return std::unexpected(*d->spec.open_error);
  if (!render || config.channels == 0 || config.sample_rate == 0 ||
      (config.buffer_frames && *config.buffer_frames == 0)) {
    return std::unexpected(HostError{HostErrorKind::InvalidArgument, {}});
  }
  // Any size passes if the caller names none or the device states no range.
  const bool buffer_ok = !config.buffer_frames || !d->spec.buffer_range ||
                         d->spec.buffer_range->contains(*config.buffer_frames);
  // Fewer channels than the device has are fine, but the rate must match exactly: 2 channels on a
  // 6-channel device open, 44100 Hz on a 48000 Hz device does not.
  if (config.channels > d->spec.channels || config.sample_rate != d->spec.sample_rate ||
      !buffer_ok) {
    return std::unexpected(HostError{HostErrorKind::StreamConfigNotSupported, {}});
  }
  auto slot = std::make_shared<StreamSlot>();
  slot->device = *index;
  slot->config = config;
  // At least 1, since a block of 0 frames would keep the loops in `pull` and `clock_loop` from
  // ever advancing.
  slot->block_frames =
      config.buffer_frames.value_or(std::max<std::uint32_t>(d->spec.default_buffer_frames, 1));
  slot->play_error = d->spec.play_error;
  slot->render = std::move(render);
  slot->on_error = std::move(on_error);
  // Both render loops ask for at most one block, so this size is enough and `render_block` need
  // not allocate.
  slot->block.resize(static_cast<std::size_t>(slot->block_frames) * config.channels);
  d->last_config = config;
  state_->streams.push_back(slot);
  return std::make_unique<Stream>(state_, std::move(slot));
}

void NullAudioHost::set_enumeration_error(std::optional<HostError> error) {
  std::lock_guard lock(state_->mu);
  state_->enumeration_error = std::move(error);
}

void NullAudioHost::set_default_device(std::optional<std::size_t> index) {
  std::lock_guard lock(state_->mu);
  state_->default_device = (index && *index < state_->devices.size()) ? index : std::nullopt;
}

// Affects later queries and opens; streams already open keep their configuration and block size.
// Samples already captured keep the old channel layout, so take them before changing the channel
// count.
void NullAudioHost::set_device_spec(std::size_t index, NullDeviceSpec spec) {
  std::lock_guard lock(state_->mu);
  state_->checked(index).spec = std::move(spec);
}

// Renders `frames` frames of each playing stream on the calling thread and adds them to the
// capture. The capture grows by the full length even if nothing plays, so silence is recorded too.
// Each stream renders its whole share before the next one starts. An index outside the list
// throws.
void NullAudioHost::pull(std::size_t device, std::size_t frames) {
  std::lock_guard lock(state_->mu);
  Device& d = state_->checked(device);
  const std::size_t width = d.spec.channels;
  const std::size_t base = d.capture.size();
  // Two channels, 960 samples held and 512 more frames give 960 + 1024 = 1984 samples, the new
  // ones zero.
  d.capture.resize(base + frames * width, 0.0f);
  for (auto& slot : state_->streams) {
    if (slot->device != device || !slot->playing || slot->broken) continue;
    const std::size_t channels = slot->config.channels;
    std::size_t done = 0;
    while (done < frames) {
      // The last block may be short: 1000 frames in blocks of 480 are rendered as 480, 480 and 40.
      const std::size_t n = std::min<std::size_t>(slot->block_frames, frames - done);
      slot->render_block(n);
      for (std::size_t f = 0; f < n; ++f) {
        float* dst = d.capture.data() + base + (done + f) * width;
        const float* src = slot->block.data() + f * channels;
        // Channels the stream lacks stay silent on the device.
        for (std::size_t c = 0; c < channels && c < width; ++c) dst[c] += src[c];
      }
      done += n;
    }
  }
}

std::vector<float> NullAudioHost::captured(std::size_t device) const {
  std::lock_guard lock(state_->mu);
  return state_->checked(device).capture;
}

std::vector<float> NullAudioHost::take_captured(std::size_t device) {
  std::lock_guard lock(state_->mu);
  return std::exchange(state_->checked(device).capture, {});
}

void NullAudioHost::unplug(std::size_t device) {
  std::lock_guard lock(state_->mu);
  state_->checked(device).unplugged = true;
  for (auto& slot : state_->streams) {
    // Broken streams are passed over, so unplugging twice reports the error to each stream once.
    if (slot->device != device || slot->broken) continue;
    slot->broken = true;
    slot->playing = false;
    // Runs with the lock held; the mixer's callback only sets an atomic flag.
    if (slot->on_error) slot->on_error(HostError{HostErrorKind::DeviceNotAvailable, {}});
  }
}

void NullAudioHost::replug(std::size_t device) {
  std::lock_guard lock(state_->mu);
  state_->checked(device).unplugged = false;
}

// Makes the next `blocks` renders of each stream now open on the device fail. It replaces an
// earlier count instead of adding to it, and streams opened later are not affected.
void NullAudioHost::fail_renders(std::size_t device, std::uint32_t blocks) {
  std::lock_guard lock(state_->mu);
  // Called only for its exception on a bad index.
  state_->checked(device);
  for (auto& slot : state_->streams) {
    if (slot->device == device) slot->failures_to_come = blocks;
  }
}

// Counts paused and broken streams too, until their `Stream` is destroyed. An unknown index gives
// 0.
std::size_t NullAudioHost::open_stream_count(std::size_t device) const {
  std::lock_guard lock(state_->mu);
  return static_cast<std::size_t>(
      std::count_if(state_->streams.begin(), state_->streams.end(),
                    [&](const auto& s) { return s->device == device; }));
}

std::size_t NullAudioHost::playing_stream_count(std::size_t device) const {
  std::lock_guard lock(state_->mu);
  return static_cast<std::size_t>(std::count_if(
      state_->streams.begin(), state_->streams.end(),
      [&](const auto& s) { return s->device == device && s->playing && !s->broken; }));
}

std::optional<StreamConfig> NullAudioHost::last_stream_config(std::size_t device) const {
  std::lock_guard lock(state_->mu);
  return state_->checked(device).last_config;
}

void NullAudioHost::clock_loop(ClockPriority priority) {
  if (priority == ClockPriority::Audio) raise_to_audio_priority();
  // Calls each playing stream the way a sound card calls it: with one whole buffer of the
  // stream's block size as soon as the audio before it has played, so a callback always gets the
  // buffer and the time a device would give it. (Handing out whatever fraction of a block is due
  // at each wake-up would give callbacks of a few frames, each with a budget of a few frames,
  // which work that does not shrink with the block, such as a time stretcher's, cannot meet.)
  // After a stall of more than a quarter second a stream skips ahead rather than bursting.
  std::unique_lock lock(state_->mu);
  while (!state_->stopping) {
    // One reading serves all streams of this pass, so time spent rendering one does not add to
    // what the next one owes.
    const auto now = SteadyClock::now();
    // Nothing playing: look again now and then (play() wakes the clock at once).
    auto next = now + std::chrono::milliseconds(5);
    for (auto& slot : state_->streams) {
      if (!slot->playing || slot->broken) continue;
      const double rate = slot->config.sample_rate;
      const double elapsed = std::chrono::duration<double>(now - slot->started).count();
      // Clamped because converting a negative double to an unsigned integer is undefined.
      const auto played = static_cast<std::uint64_t>(std::max(0.0, elapsed * rate));
      const auto limit = static_cast<std::uint64_t>(rate / 4);
      // At 48000 Hz the limit is 12000 frames: with 60000 played and 24000 rendered, the count
      // jumps to 48000 and only the last quarter second is made up.
      if (played > slot->rendered + limit) slot->rendered = played - limit;
      // Equality counts as due, so a fresh stream (0 rendered, 0 played) gets its first block at
      // once. With 480-frame blocks at 48000 Hz the next is due 10 ms after the start; waking
      // earlier renders nothing.
      while (slot->rendered <= played) {
        slot->render_block(slot->block_frames);
        slot->rendered += slot->block_frames;
      }
      const auto due =
          slot->started +
          std::chrono::duration_cast<SteadyClock::duration>(
              std::chrono::duration<double>(static_cast<double>(slot->rendered) / rate));
      next = std::min(next, due);
    }
    // A clock that has fallen behind still gives the core back between passes: at its audio
    // priority it would otherwise keep every other thread of the core waiting.
    next = std::max(next, SteadyClock::now() + std::chrono::milliseconds(1));
    // The lock is free only during this wait, which is when `play`, `pause` and the other methods
    // get in. An early wake-up is harmless, as each pass works out afresh what is due.
    state_->wake.wait_until(lock, next);
  }
}

}  // namespace orv::playback::output
