#include "playback/output/portaudio_host.hpp"

#include <dlfcn.h>
#include <fmt/format.h>
#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <string>

#include "core/library_messages.hpp"
#include "core/log.hpp"

namespace orv::playback::output {

namespace {

HostError map_error(PaError err) {
  switch (err) {
    case paInvalidChannelCount:
    case paInvalidSampleRate:
    case paBufferTooBig:
    case paBufferTooSmall:
    case paBadIODeviceCombination:
      return {HostErrorKind::StreamConfigNotSupported, {}};
    case paSampleFormatNotSupported:
      return {HostErrorKind::StreamTypeNotSupported, {}};
    case paInvalidDevice:
    case paDeviceUnavailable:
      return {HostErrorKind::DeviceNotAvailable, {}};
    case paInvalidFlag:
    case paNullCallback:
      return {HostErrorKind::InvalidArgument, {}};
    case paUnanticipatedHostError: {
      const PaHostErrorInfo* info = Pa_GetLastHostErrorInfo();
      if (info != nullptr && info->errorText != nullptr && info->errorText[0] != '\0') {
        return HostError::backend(info->errorText);
      }
      break;
    }
    default:
      break;
  }
  return HostError::backend(Pa_GetErrorText(err));
}

// PortAudio's calls are not thread-safe against each other; one lock serialises them. The audio
// callbacks never take it.
std::mutex& pa_mutex() {
  static std::mutex m;
  return m;
}

// PortAudio's initialisation probes every host API, and the audio libraries say on stderr what
// they did not find: libjack that there is no server ("Cannot connect to server request
// channel", "jack server is not running or cannot be started", ...), ALSA every card and PCM
// that is not there ("cannot find card '0'", "Unknown PCM cards.pcm.front", ...). What they say
// during the probe is dropped; later JACK is logged as ours and ALSA goes where the program
// routes it. (The server is never started for us: the program sets JACK_NO_START_SERVER.)
std::atomic<int> g_probing{0};

extern "C" void drop_alsa_message(const char*, int, const char*, int, const char*, va_list) {}

// ALSA's handler for this thread alone, for when the program installed none of its own (an
// installed one asks library_messages_quiet()). Looked up like libjack's setters: a PortAudio
// without ALSA needs nothing.
class QuietAlsaHere {
 public:
  using Handler = void (*)(const char*, int, const char*, int, const char*, va_list);
  QuietAlsaHere() {
    if (void* found = dlsym(RTLD_DEFAULT, "snd_lib_error_set_local")) {
      set_ = reinterpret_cast<Handler (*)(Handler)>(found);
      previous_ = set_(drop_alsa_message);
    }
  }
  ~QuietAlsaHere() {
    if (set_) set_(previous_);
  }
  QuietAlsaHere(const QuietAlsaHere&) = delete;
  QuietAlsaHere& operator=(const QuietAlsaHere&) = delete;

 private:
  Handler (*set_)(Handler) = nullptr;
  Handler previous_ = nullptr;
};

extern "C" void on_jack_message(const char* text) {
  if (g_probing.load() > 0 || text == nullptr) return;
  log_line("audio", fmt::format("jack: {}", text));
}

// libjack is loaded with PortAudio when PortAudio was built with JACK; its setters are looked up
// so that a PortAudio without JACK needs nothing.
void route_jack_messages() {
  static std::once_flag once;
  std::call_once(once, [] {
    using Setter = void (*)(void (*)(const char*));
    for (const char* name : {"jack_set_error_function", "jack_set_info_function"}) {
      if (void* found = dlsym(RTLD_DEFAULT, name)) reinterpret_cast<Setter>(found)(on_jack_message);
    }
  });
}

struct PaLibrary {
  bool ok = false;
  PaLibrary() {
    route_jack_messages();
    QuietLibraryMessages quiet_here;
    QuietAlsaHere quiet;
    g_probing.fetch_add(1);
    ok = Pa_Initialize() == paNoError;
    g_probing.fetch_sub(1);
  }
  ~PaLibrary() {
    if (ok) {
      std::lock_guard lock(pa_mutex());
      Pa_Terminate();
    }
  }
};

struct CallbackContext {
  RenderCallback render;
  StreamErrorCallback on_error;
  StreamConfig config;
  std::atomic<bool> stopping{false};
  std::atomic<bool> reported{false};
  std::atomic<std::uint64_t> silenced{0};
};

int pa_callback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                PaStreamCallbackFlags, void* user) {
  auto* ctx = static_cast<CallbackContext*>(user);
  auto* out = static_cast<float*>(output);
  const std::size_t samples = static_cast<std::size_t>(frames) * ctx->config.channels;
  std::memset(out, 0, samples * sizeof(float));
  try {
    ctx->render(RenderBuffer{out, static_cast<std::size_t>(frames), ctx->config.channels,
                             ctx->config.sample_rate});
  } catch (const std::exception& e) {
    std::memset(out, 0, samples * sizeof(float));
    count_silenced_block(ctx->silenced, e.what());
  } catch (...) {
    std::memset(out, 0, samples * sizeof(float));
    count_silenced_block(ctx->silenced, "unknown exception");
  }
  return paContinue;
}

// PortAudio tells a broken stream only by finishing it; a finish we did not ask for is reported.
void pa_finished(void* user) {
  auto* ctx = static_cast<CallbackContext*>(user);
  if (ctx->stopping.load() || ctx->reported.exchange(true)) return;
  if (ctx->on_error) ctx->on_error(HostError{HostErrorKind::DeviceNotAvailable, {}});
}

class PaStreamHandle final : public OutputStream {
 public:
  PaStreamHandle(std::shared_ptr<PaLibrary> lib, PaStream* stream,
                 std::unique_ptr<CallbackContext> ctx)
      : lib_(std::move(lib)), stream_(stream), ctx_(std::move(ctx)) {}

  ~PaStreamHandle() override {
    std::lock_guard lock(pa_mutex());
    ctx_->stopping = true;
    Pa_AbortStream(stream_);
    Pa_CloseStream(stream_);
  }

  std::expected<void, HostError> play() override {
    std::lock_guard lock(pa_mutex());
    if (Pa_IsStreamActive(stream_) == 1) return {};
    ctx_->stopping = false;
    ctx_->reported = false;
    const PaError err = Pa_StartStream(stream_);
    if (err == paNoError || err == paStreamIsNotStopped) return {};
    if (err == paDeviceUnavailable) {
      return std::unexpected(HostError{HostErrorKind::DeviceGoneOnPlay, {}});
    }
    return std::unexpected(map_error(err));
  }

  std::expected<void, HostError> pause() override {
    std::lock_guard lock(pa_mutex());
    ctx_->stopping = true;
    const PaError err = Pa_StopStream(stream_);
    if (err == paNoError || err == paStreamIsStopped) return {};
    return std::unexpected(map_error(err));
  }

  const StreamConfig& config() const override { return ctx_->config; }
  std::uint64_t silenced_blocks() const override { return ctx_->silenced.load(); }

 private:
  std::shared_ptr<PaLibrary> lib_;
  PaStream* stream_;
  std::unique_ptr<CallbackContext> ctx_;
};

class PortAudioHost final : public AudioHost {
 public:
  explicit PortAudioHost(std::shared_ptr<PaLibrary> lib) : lib_(std::move(lib)) {}

  std::string_view host_name() const override { return "PortAudio"; }

  std::expected<std::vector<DeviceInfo>, HostError> output_devices() override {
    std::lock_guard lock(pa_mutex());
    const PaHostApiIndex api = Pa_GetDefaultHostApi();
    if (api < 0) return std::unexpected(map_error(api));
    const PaHostApiInfo* info = Pa_GetHostApiInfo(api);
    if (info == nullptr) return std::unexpected(HostError::backend("no default host API"));
    std::vector<DeviceInfo> out;
    for (int i = 0; i < info->deviceCount; ++i) {
      const PaDeviceIndex index = Pa_HostApiDeviceIndexToDeviceIndex(api, i);
      if (index < 0) continue;
      const PaDeviceInfo* device = Pa_GetDeviceInfo(index);
      if (device == nullptr || device->maxOutputChannels <= 0) continue;
      out.push_back(describe(index, device));
    }
    return out;
  }

  std::optional<DeviceInfo> default_output_device() override {
    std::lock_guard lock(pa_mutex());
    const PaHostApiIndex api = Pa_GetDefaultHostApi();
    if (api < 0) return std::nullopt;
    const PaHostApiInfo* info = Pa_GetHostApiInfo(api);
    if (info == nullptr || info->defaultOutputDevice == paNoDevice) return std::nullopt;
    const PaDeviceInfo* device = Pa_GetDeviceInfo(info->defaultOutputDevice);
    if (device == nullptr || device->maxOutputChannels <= 0) return std::nullopt;
    return describe(info->defaultOutputDevice, device);
  }

  std::expected<DeviceConfig, HostError> default_output_config(const DeviceInfo& device) override {
    std::lock_guard lock(pa_mutex());
    const PaDeviceInfo* info = lookup(device);
    if (info == nullptr) return std::unexpected(HostError{HostErrorKind::DeviceNotAvailable, {}});
    DeviceConfig config;
    // Multi-channel "default" devices report up to 128 channels; stereo is what we play.
    config.channels = static_cast<std::uint16_t>(std::min(info->maxOutputChannels, 2));
    config.sample_rate = static_cast<std::uint32_t>(std::lround(info->defaultSampleRate));
    // PortAudio's buffer processor can deliver any fixed block size.
    config.buffer_range = BufferSizeRange{16, 8192};
    return config;
  }

  std::expected<std::unique_ptr<OutputStream>, HostError> open_output_stream(
      const DeviceInfo& device, const StreamConfig& config, RenderCallback render,
      StreamErrorCallback on_error) override {
    std::lock_guard lock(pa_mutex());
    const std::optional<PaDeviceIndex> index = parse_index(device.id);
    const PaDeviceInfo* info = lookup(device);
    if (!index || info == nullptr)
      return std::unexpected(HostError{HostErrorKind::DeviceNotAvailable, {}});
    if (!render || config.channels == 0 || config.sample_rate == 0) {
      return std::unexpected(HostError{HostErrorKind::InvalidArgument, {}});
    }
    PaStreamParameters params{};
    params.device = *index;
    params.channelCount = config.channels;
    params.sampleFormat = paFloat32;
    params.suggestedLatency = info->defaultLowOutputLatency;
    const double rate = config.sample_rate;
    if (PaError err = Pa_IsFormatSupported(nullptr, &params, rate); err != paFormatIsSupported) {
      return std::unexpected(map_error(err));
    }
    auto ctx = std::make_unique<CallbackContext>();
    ctx->render = std::move(render);
    ctx->on_error = std::move(on_error);
    ctx->config = config;
    ctx->stopping = true;
    PaStream* stream = nullptr;
    const unsigned long frames =
        config.buffer_frames ? *config.buffer_frames : paFramesPerBufferUnspecified;
    PaError err =
        Pa_OpenStream(&stream, nullptr, &params, rate, frames, paNoFlag, pa_callback, ctx.get());
    if (err != paNoError) return std::unexpected(map_error(err));
    Pa_SetStreamFinishedCallback(stream, pa_finished);
    return std::make_unique<PaStreamHandle>(lib_, stream, std::move(ctx));
  }

 private:
  static DeviceInfo describe(PaDeviceIndex index, const PaDeviceInfo* device) {
    DeviceInfo out{std::to_string(index), std::nullopt};
    if (device->name != nullptr) out.name = std::string(device->name);
    return out;
  }

  static std::optional<PaDeviceIndex> parse_index(const std::string& id) {
    PaDeviceIndex index = 0;
    const auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), index);
    if (ec != std::errc() || end != id.data() + id.size() || index < 0) return std::nullopt;
    return index;
  }

  static const PaDeviceInfo* lookup(const DeviceInfo& device) {
    const auto index = parse_index(device.id);
    if (!index || *index >= Pa_GetDeviceCount()) return nullptr;
    const PaDeviceInfo* info = Pa_GetDeviceInfo(*index);
    if (info == nullptr || info->maxOutputChannels <= 0) return nullptr;
    // The enumeration is fixed at initialisation; a name mismatch means a stale DeviceInfo.
    if (device.name && (info->name == nullptr || *device.name != info->name)) return nullptr;
    return info;
  }

  std::shared_ptr<PaLibrary> lib_;
};

}  // namespace

std::shared_ptr<AudioHost> make_portaudio_host() {
  std::shared_ptr<PaLibrary> lib;
  {
    std::lock_guard lock(pa_mutex());
    lib = std::make_shared<PaLibrary>();
  }
  if (!lib->ok) return nullptr;
  return std::make_shared<PortAudioHost>(std::move(lib));
}

}  // namespace orv::playback::output
