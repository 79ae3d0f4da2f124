#include "dj/identify/fingerprint.hpp"

#include <chromaprint.h>
#include <fmt/format.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

#include "playback/stated_format.hpp"
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orv::dj {
namespace {

struct ContextDeleter {
  void operator()(ChromaprintContext* c) const { chromaprint_free(c); }
};

}  // namespace

std::uint32_t fingerprint_duration(std::uint64_t frames, std::uint32_t rate) {
  if (rate == 0) return 0;
  const double secs = std::round(static_cast<double>(frames) / static_cast<double>(rate));
  return static_cast<std::uint32_t>(std::clamp(secs, 0.0, 4294967295.0));
}

std::uint32_t fingerprint_duration(const DecodedTrack& track) {
  return fingerprint_duration(track.samples.size() / 2, track.sample_rate);
}

std::int16_t fingerprint_sample(float sample) {
  if (std::isnan(sample)) return 0;
  // Within [-1, 1] the product is exact (a power of two) and lrintf rounds it as the library
  // converting for fpcalc does; only +1 lands outside the 16 bits and is clipped.
  const long rounded = std::lrintf(std::clamp(sample, -1.0f, 1.0f) * 32768.0f);
  return static_cast<std::int16_t>(std::clamp(rounded, -32768L, 32767L));
}

namespace {

// fingerprint_sample over a run of samples, eight at a time where the processor allows: the same
// steps (NaN to 0, clamp, scale, round to nearest even, clip), so the same values.
void fingerprint_samples(const float* from, std::size_t n, std::int16_t* to) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128 lo = _mm_set1_ps(-1.0f);
  const __m128 hi = _mm_set1_ps(1.0f);
  const __m128 scale = _mm_set1_ps(32768.0f);
  const auto four = [&](const float* p) {
    __m128 v = _mm_loadu_ps(p);
    v = _mm_and_ps(v, _mm_cmpord_ps(v, v));  // NaN to 0
    v = _mm_min_ps(_mm_max_ps(v, lo), hi);
    return _mm_cvtps_epi32(_mm_mul_ps(v, scale));  // 32768 saturates to 32767 in the pack
  };
  for (; i + 8 <= n; i += 8) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i),
                     _mm_packs_epi32(four(from + i), four(from + i + 4)));
  }
#endif
  for (; i < n; ++i) to[i] = fingerprint_sample(from[i]);
}

// fingerprint_sample16 over a run: the samples as they are.
void fingerprint_samples16(const std::int16_t* from, std::size_t n, std::int16_t* to) {
  std::copy_n(from, n, to);
}

}  // namespace

std::vector<std::int16_t> fingerprint_input(const DecodedTrack& track) {
  const std::uint64_t limit =
      static_cast<std::uint64_t>(track.sample_rate) * 2 * kFingerprintSeconds;
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(limit, track.samples.size()));
  std::vector<std::int16_t> out(n);
  fingerprint_samples(track.samples.data(), n, out.data());
  return out;
}

std::expected<FileFingerprintInput, DecodeError> fingerprint_input_of_file(
    const std::filesystem::path& path) {
  FileFingerprintInput out;
  auto length = decode_audio_opening(
      path, kFingerprintSeconds, [&](const StereoBlock& stereo, std::uint32_t rate) {
        if (out.stereo.empty()) out.stereo.reserve(2 * std::size_t{kFingerprintSeconds} * rate);
        const std::size_t at = out.stereo.size();
        const std::size_t n = stereo.floats.size() + stereo.sixteen.size();
        out.stereo.resize(at + n);
        std::int16_t* to = out.stereo.data() + at;
        if (stereo.floats.empty()) {
          fingerprint_samples16(stereo.sixteen.data(), n, to);
        } else {
          fingerprint_samples(stereo.floats.data(), n, to);
        }
      });
  if (!length) return std::unexpected(length.error());
  out.sample_rate = length->sample_rate;
  out.duration = fingerprint_duration(length->frames, length->sample_rate);
  return out;
}

namespace {

using Context = std::unique_ptr<ChromaprintContext, ContextDeleter>;

struct SwrDeleter {
  void operator()(SwrContext* s) const { swr_free(&s); }
};
using Resampler = std::unique_ptr<SwrContext, SwrDeleter>;

constexpr int kFingerprintRate = 11025;

// The fingerprinter's own input as fpcalc hands it over: FFmpeg's resampler mixes the decoder's
// samples to one channel and brings them to 11025 Hz in one step, in the format the decoder gave
// (16-bit stays integer, floats stay floats) and with the settings that give fpcalc's values
// (16 taps, 256 phases interpolated between, cut-off at 0.8), and rounds to 16 bits only at the
// end. Mixing and resampling inside the library instead rounds the mix toward zero and
// resamples rounded 16-bit samples, which moves an odd sub-fingerprint.
class Fingerprinter {
 public:
  // Started for interleaved stereo at `sample_rate`, of 16-bit samples or of floats, with the
  // library's reasons for refusing the start.
  static std::expected<Fingerprinter, IdentifyError> start(std::uint32_t sample_rate, bool floats) {
    if (sample_rate <= 1000) return std::unexpected(IdentifyError::fingerprint("SampleRateTooLow"));
    const auto cannot_resample = [&] {
      return IdentifyError::fingerprint(fmt::format(
          "CannotResample (no conversion from {} Hz to {} Hz)", sample_rate, kFingerprintRate));
    };
    // The resampler's filter grows with the ratio: a billion Hz would take gigabytes and
    // seconds before it failed.
    if (sample_rate > playback::kMaxStatedRate) return std::unexpected(cannot_resample());
    Fingerprinter f;
    f.floats_ = floats;
    SwrContext* swr = nullptr;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    if (swr_alloc_set_opts2(&swr, &mono, AV_SAMPLE_FMT_S16, kFingerprintRate, &stereo,
                            floats ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_S16,
                            static_cast<int>(sample_rate), 0, nullptr) < 0 ||
        swr == nullptr)
      return std::unexpected(cannot_resample());
    f.swr_.reset(swr);
    if (av_opt_set_int(swr, "filter_size", 16, 0) < 0 ||
        av_opt_set_int(swr, "phase_shift", 8, 0) < 0 ||
        av_opt_set_int(swr, "linear_interp", 1, 0) < 0 ||
        av_opt_set_double(swr, "cutoff", 0.8, 0) < 0 || swr_init(swr) < 0)
      return std::unexpected(cannot_resample());
    f.ctx_.reset(chromaprint_new(CHROMAPRINT_ALGORITHM_DEFAULT));
    if (!f.ctx_) return std::unexpected(IdentifyError::fingerprint("out of memory"));
    if (chromaprint_start(f.ctx_.get(), kFingerprintRate, 1) == 0)
      return std::unexpected(cannot_resample());
    return f;
  }

  // Interleaved stereo, whole frames. A block in the other format than the start's is converted
  // to it first (a float as fingerprint_sample rounds it, a 16-bit sample divided by 32768).
  std::expected<void, IdentifyError> feed(std::span<const std::int16_t> stereo) {
    if (!floats_) return resample(stereo.data(), stereo.size() / 2);
    other_.resize(stereo.size());
    std::transform(stereo.begin(), stereo.end(), other_.begin(),
                   [](std::int16_t v) { return static_cast<float>(v) / 32768.0f; });
    return resample(other_.data(), other_.size() / 2);
  }
  std::expected<void, IdentifyError> feed(std::span<const float> stereo) {
    if (floats_) return resample(stereo.data(), stereo.size() / 2);
    other16_.resize(stereo.size());
    fingerprint_samples(stereo.data(), stereo.size(), other16_.data());
    return resample(other16_.data(), other16_.size() / 2);
  }

  // The resampler's last samples, then the raw fingerprint.
  std::expected<std::vector<std::uint32_t>, IdentifyError> finish() {
    for (;;) {
      const int got = convert(nullptr, 0);
      if (got < 0) return std::unexpected(refused());
      if (got == 0) break;
      if (auto ok = pass_on(got); !ok) return std::unexpected(ok.error());
    }
    if (chromaprint_finish(ctx_.get()) == 0)
      return std::unexpected(IdentifyError::fingerprint("audio too short to fingerprint"));
    std::uint32_t* raw = nullptr;
    int size = 0;
    if (chromaprint_get_raw_fingerprint(ctx_.get(), &raw, &size) == 0 || raw == nullptr ||
        size <= 0) {
      if (raw != nullptr) chromaprint_dealloc(raw);
      return std::unexpected(IdentifyError::fingerprint("audio too short to fingerprint"));
    }
    std::vector<std::uint32_t> out(raw, raw + size);
    chromaprint_dealloc(raw);
    return out;
  }

 private:
  Fingerprinter() = default;

  static IdentifyError refused() {
    return IdentifyError::fingerprint("the fingerprinter refused the samples");
  }

  // Up to `frames` frames from `in` (none to drain the resampler) into mono_; the count written.
  int convert(const void* in, int frames) {
    const int room = swr_get_out_samples(swr_.get(), frames);
    if (room < 0) return room;
    mono_.resize(static_cast<std::size_t>(room) + 1);
    auto* out = reinterpret_cast<std::uint8_t*>(mono_.data());
    const auto* from = static_cast<const std::uint8_t*>(in);
    return swr_convert(swr_.get(), &out, room + 1, in == nullptr ? nullptr : &from, frames);
  }

  std::expected<void, IdentifyError> pass_on(int samples) {
    if (samples > 0 && chromaprint_feed(ctx_.get(), mono_.data(), samples) == 0)
      return std::unexpected(refused());
    return {};
  }

  // In pieces whose counts an int holds and whose output stays small.
  template <class Sample>
  std::expected<void, IdentifyError> resample(const Sample* stereo, std::size_t frames) {
    constexpr std::size_t kChunk = 1 << 16;
    for (std::size_t at = 0; at < frames; at += kChunk) {
      const auto n = static_cast<int>(std::min(kChunk, frames - at));
      const int got = convert(stereo + 2 * at, n);
      if (got < 0) return std::unexpected(refused());
      if (auto ok = pass_on(got); !ok) return ok;
    }
    return {};
  }

  bool floats_ = false;
  Resampler swr_;
  Context ctx_;
  std::vector<std::int16_t> mono_;
  std::vector<float> other_;
  std::vector<std::int16_t> other16_;
};

}  // namespace

std::expected<std::vector<std::uint32_t>, IdentifyError> raw_fingerprint(
    std::span<const std::int16_t> stereo, std::uint32_t sample_rate) {
  if (stereo.empty()) return std::unexpected(IdentifyError::fingerprint("no samples"));
  auto f = Fingerprinter::start(sample_rate, false);
  if (!f) return std::unexpected(f.error());
  if (auto fed = f->feed(stereo); !fed) return std::unexpected(fed.error());
  return f->finish();
}

std::expected<std::vector<std::uint32_t>, IdentifyError> raw_fingerprint(
    std::span<const float> stereo, std::uint32_t sample_rate) {
  if (stereo.empty()) return std::unexpected(IdentifyError::fingerprint("no samples"));
  auto f = Fingerprinter::start(sample_rate, true);
  if (!f) return std::unexpected(f.error());
  if (auto fed = f->feed(stereo); !fed) return std::unexpected(fed.error());
  return f->finish();
}

std::expected<FileFingerprint, DecodeError> fingerprint_file(const std::filesystem::path& path,
                                                             const std::atomic<bool>* stop) {
  // Each block goes to the fingerprinter as it is decoded, in the decoder's own format, without
  // holding two minutes of samples.
  std::optional<Fingerprinter> f;
  std::optional<IdentifyError> failed;
  auto length = decode_audio_opening(
      path, kFingerprintSeconds,
      [&](const StereoBlock& stereo, std::uint32_t rate) {
        if (failed || (stereo.floats.empty() && stereo.sixteen.empty())) return;
        if (!f) {
          auto started = Fingerprinter::start(rate, !stereo.floats.empty());
          if (!started) {
            failed = started.error();
            return;
          }
          f.emplace(std::move(*started));
        }
        auto ok = stereo.floats.empty() ? f->feed(stereo.sixteen) : f->feed(stereo.floats);
        if (!ok) failed = ok.error();
      },
      stop);
  if (!length) return std::unexpected(length.error());
  FileFingerprint out;
  out.duration = fingerprint_duration(length->frames, length->sample_rate);
  if (failed) {
    out.text = std::unexpected(*failed);
  } else if (!f) {
    out.text = std::unexpected(IdentifyError::fingerprint("no samples"));
  } else if (auto raw = f->finish(); !raw) {
    out.text = std::unexpected(raw.error());
  } else {
    out.text = compress_fingerprint(*raw);
  }
  return out;
}

std::string compress_fingerprint(std::span<const std::uint32_t> raw) {
  char* encoded = nullptr;
  int size = 0;
  // The library's encoder writes the compressed form as URL-safe base64 without padding.
  const int ok = chromaprint_encode_fingerprint(raw.data(), static_cast<int>(raw.size()),
                                                CHROMAPRINT_ALGORITHM_DEFAULT, &encoded, &size, 1);
  std::string out;
  if (ok != 0 && encoded != nullptr) out.assign(encoded, static_cast<std::size_t>(size));
  if (encoded != nullptr) chromaprint_dealloc(encoded);
  return out;
}

std::expected<std::string, IdentifyError> fingerprint_pcm(std::span<const std::int16_t> stereo,
                                                          std::uint32_t sample_rate) {
  auto raw = raw_fingerprint(stereo, sample_rate);
  if (!raw) return std::unexpected(raw.error());
  return compress_fingerprint(*raw);
}

}  // namespace orv::dj
