/*
 * Sums the sources of many sinks into one output stream. The stream's callback runs
 * `MixerCore::render`, which walks the sinks slice by slice, while `Sink` methods on other threads
 * change atomics or, under the mixer's lock, the queues. A finished source moves from `queue` to
 * `played`, and the sink's owner destroys it once the lock is released. The mixer holds its sink
 * cores by shared pointer and they point back weakly, so closing the output frees the mixer while
 * leftover sinks simply do nothing.
 */
#include "playback/output/mixer.hpp"

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "playback/output/converter.hpp"

namespace orv::playback::output {

struct SinkCore {
  std::atomic<float> volume{1.0f};
  std::atomic<bool> paused{false};
  std::atomic<bool> stopped{false};
  // Raised by `append` and lowered by `render_sink` under the mixer's lock; atomic because
  // `queued()` reads it without that lock.
  std::atomic<std::size_t> queued{0};
  std::weak_ptr<MixerCore> mixer;
  // Guarded by the mixer's lock.
  std::deque<std::unique_ptr<SourceConverter>> queue;
  std::vector<std::unique_ptr<SourceConverter>> played;  // freed by the owning thread
};

struct MixerCore {
  StreamConfig config;
  std::size_t slice_frames = 1;
  std::mutex mu;
  std::vector<std::shared_ptr<SinkCore>> sinks;  // guarded by mu
  std::vector<float> scratch;                    // one slice, used by the callback only
  std::atomic<bool> failed{false};

  void render(const RenderBuffer& buffer);
  std::size_t render_sink(SinkCore& sink, std::size_t frames);
};

// Fills `scratch` from the front of the queue and returns the frames made, possibly fewer than
// asked; the caller holds `mu`. Sources join without a gap: if the front ends after 100 of 240
// frames, the next starts at frame 100 of the same slice. A source whose last frame exactly fills
// a slice reports done only on the next call, so `queued` drops one slice later.
std::size_t MixerCore::render_sink(SinkCore& sink, std::size_t frames) {
  std::size_t done = 0;
  const std::uint16_t channels = config.channels;
  while (done < frames && !sink.queue.empty()) {
    SourceConverter& front = *sink.queue.front();
    done += front.render(scratch.data() + done * channels, frames - done);
    if (front.done()) {
      // Keep the allocation off the audio thread where we can; the owner frees it.
      sink.played.push_back(std::move(sink.queue.front()));
      sink.queue.pop_front();
      sink.queued.fetch_sub(1);
    } else if (done < frames) {
      break;  // the source had nothing this time (resampler priming)
    }
  }
  return done;
}

void MixerCore::render(const RenderBuffer& buffer) {
  std::lock_guard lock(mu);
  const std::uint16_t channels = buffer.channels;
  // With 240-frame slices a 512-frame buffer is rendered as 240, 240 and 32 frames.
  for (std::size_t start = 0; start < buffer.frames; start += slice_frames) {
    const std::size_t frames = std::min(slice_frames, buffer.frames - start);
    float* out = buffer.data + start * channels;
    for (auto& sink : sinks) {
      if (sink->stopped.load(std::memory_order_relaxed) ||
          sink->paused.load(std::memory_order_relaxed)) {
        continue;
      }
      const float volume = sink->volume.load(std::memory_order_relaxed);
      const std::size_t made = render_sink(*sink, frames);
      const std::size_t samples = made * channels;
      // Adds to what is already there, so the buffer has to arrive zeroed; frames past `made` get
      // nothing from this sink.
      for (std::size_t i = 0; i < samples; ++i) out[i] += scratch[i] * volume;
    }
  }
}

namespace {

// Takes the played-out sources out under the lock so they are destroyed after it is released.
std::vector<std::unique_ptr<SourceConverter>> take_played(SinkCore& core) {
  auto mixer = core.mixer.lock();
  // With the mixer gone no callback can reach `played`, so there is no lock to take.
  if (!mixer) return std::move(core.played);
  std::lock_guard lock(mixer->mu);
  return std::exchange(core.played, {});
}

}  // namespace

Sink::Sink(std::shared_ptr<SinkCore> core) : core_(std::move(core)) {}
Sink::Sink(Sink&&) noexcept = default;
Sink& Sink::operator=(Sink&& other) noexcept {
  if (this != &other) {
    // Without this the old core would stay in the mixer's list and play on with no `Sink` to
    // control it.
    stop();
    core_ = std::move(other.core_);
  }
  return *this;
}
Sink::~Sink() {
  stop();
}

void Sink::set_volume(float volume) {
  if (core_) core_->volume.store(volume);
}
float Sink::volume() const {
  return core_ ? core_->volume.load() : 0.0f;
}
void Sink::pause() {
  if (core_) core_->paused.store(true);
}
void Sink::play() {
  if (core_) core_->paused.store(false);
}
bool Sink::is_paused() const {
  return core_ && core_->paused.load();
}

void Sink::stop() {
  if (!core_) return;
  // Set before waiting for the lock, so a render in progress already skips this sink from its next
  // slice.
  core_->stopped.store(true);
  // Declared outside the locked scope, so the sources are destroyed after the lock is released and
  // do not hold up the callback.
  std::deque<std::unique_ptr<SourceConverter>> queue;
  std::vector<std::unique_ptr<SourceConverter>> played;
  if (auto mixer = core_->mixer.lock()) {
    std::lock_guard lock(mixer->mu);
    std::erase(mixer->sinks, core_);
    queue = std::move(core_->queue);
    played = std::move(core_->played);
  } else {
    queue = std::move(core_->queue);
    played = std::move(core_->played);
  }
  core_->queue.clear();
  core_->played.clear();
  core_->queued.store(0);
}

void Sink::append(std::unique_ptr<SampleSource> source) {
  if (!core_ || !source) return;
  auto mixer = core_->mixer.lock();
  if (!mixer || core_->stopped.load()) return;  // a closed output or stopped sink plays nothing
  // Built before the lock is taken, because setting up its buffers and resampler allocates.
  auto converter = std::make_unique<SourceConverter>(std::move(source), mixer->config.channels,
                                                     mixer->config.sample_rate);
  std::vector<std::unique_ptr<SourceConverter>> played;
  {
    std::lock_guard lock(mixer->mu);
    core_->queue.push_back(std::move(converter));
    // Counted under the same lock as the push, so `render_sink` cannot subtract first and wrap the
    // count below 0.
    core_->queued.fetch_add(1);
    played = std::exchange(core_->played, {});
  }
}

std::size_t Sink::queued() const {
  if (!core_) return 0;
  take_played(*core_);
  return core_->queued.load();
}

std::expected<Sink, HostError> MixerHandle::create_sink() const {
  auto mixer = core_.lock();
  if (!mixer) return std::unexpected(HostError{HostErrorKind::NoDevice, {}});
  auto core = std::make_shared<SinkCore>();
  core->mixer = mixer;
  core->played.reserve(4);
  {
    std::lock_guard lock(mixer->mu);
    mixer->sinks.push_back(core);
  }
  return Sink(std::move(core));
}

std::expected<std::unique_ptr<OutputMixer>, HostError> OutputMixer::open(AudioHost& host,
                                                                         const DeviceInfo& device) {
  auto device_config = host.default_output_config(device);
  if (!device_config) return std::unexpected(device_config.error());
  std::unique_ptr<OutputMixer> mixer(new OutputMixer());
  mixer->device_ = device;
  auto core = std::make_shared<MixerCore>();
  core->config = StreamConfig{std::max<std::uint16_t>(device_config->channels, 1),
                              std::max<std::uint32_t>(device_config->sample_rate, 1), std::nullopt};
  // 5 ms of audio per slice: the control poll period.
  core->slice_frames = std::max<std::size_t>(1, core->config.sample_rate / 200);
  // One slice is the most `render` ever asks for, so the callback never has to grow this. At 48000
  // Hz and 2 channels it is 240 frames, 480 samples.
  core->scratch.resize(core->slice_frames * core->config.channels);
  // The callbacks hold a plain pointer, so the core has to outlive the stream. On the early
  // returns below it does, because `stream` is declared after `core` and is destroyed first.
  MixerCore* raw = core.get();
  auto stream = host.open_output_stream(
      device, core->config, [raw](const RenderBuffer& buffer) { raw->render(buffer); },
      [raw](const HostError&) { raw->failed.store(true); });
  if (!stream) return std::unexpected(stream.error());
  if (auto played = (*stream)->play(); !played) return std::unexpected(played.error());
  mixer->core_ = std::move(core);
  mixer->stream_ = std::move(*stream);
  return mixer;
}

OutputMixer::~OutputMixer() {
  // The stream goes first, so the callback never sees a dead core.
  stream_.reset();
}

const StreamConfig& OutputMixer::config() const {
  return core_->config;
}
bool OutputMixer::failed() const {
  return core_->failed.load();
}

}  // namespace orv::playback::output
