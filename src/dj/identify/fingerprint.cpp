#include "dj/identify/fingerprint.hpp"

#include <chromaprint.h>
#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <optional>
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

// A fingerprinter started for interleaved stereo at `sample_rate`, with the library's reasons
// for refusing the start.
std::expected<Context, IdentifyError> start_fingerprint(std::uint32_t sample_rate) {
  if (sample_rate <= 1000) return std::unexpected(IdentifyError::fingerprint("SampleRateTooLow"));
  const auto cannot_resample = [&] {
    return IdentifyError::fingerprint(
        fmt::format("CannotResample (no conversion from {} Hz to {} Hz)", sample_rate, 11025));
  };
  if (sample_rate > static_cast<std::uint32_t>(INT_MAX)) return std::unexpected(cannot_resample());
  Context ctx(chromaprint_new(CHROMAPRINT_ALGORITHM_DEFAULT));
  if (!ctx) return std::unexpected(IdentifyError::fingerprint("out of memory"));
  if (chromaprint_start(ctx.get(), static_cast<int>(sample_rate), 2) == 0)
    return std::unexpected(cannot_resample());
  return ctx;
}

// Fed in whole frames, in pieces the library's int length can hold.
std::expected<void, IdentifyError> feed_fingerprint(ChromaprintContext* ctx,
                                                    std::span<const std::int16_t> stereo) {
  constexpr std::size_t kChunk = 1 << 20;
  for (std::size_t at = 0; at < stereo.size(); at += kChunk) {
    const std::size_t n = std::min(kChunk, stereo.size() - at);
    if (chromaprint_feed(ctx, stereo.data() + at, static_cast<int>(n)) == 0)
      return std::unexpected(IdentifyError::fingerprint("the fingerprinter refused the samples"));
  }
  return {};
}

std::expected<std::vector<std::uint32_t>, IdentifyError> finish_fingerprint(
    ChromaprintContext* ctx) {
  if (chromaprint_finish(ctx) == 0)
    return std::unexpected(IdentifyError::fingerprint("audio too short to fingerprint"));
  std::uint32_t* raw = nullptr;
  int size = 0;
  if (chromaprint_get_raw_fingerprint(ctx, &raw, &size) == 0 || raw == nullptr || size <= 0) {
    if (raw != nullptr) chromaprint_dealloc(raw);
    return std::unexpected(IdentifyError::fingerprint("audio too short to fingerprint"));
  }
  std::vector<std::uint32_t> out(raw, raw + size);
  chromaprint_dealloc(raw);
  return out;
}

}  // namespace

std::expected<std::vector<std::uint32_t>, IdentifyError> raw_fingerprint(
    std::span<const std::int16_t> stereo, std::uint32_t sample_rate) {
  if (stereo.empty()) return std::unexpected(IdentifyError::fingerprint("no samples"));
  auto ctx = start_fingerprint(sample_rate);
  if (!ctx) return std::unexpected(ctx.error());
  if (auto fed = feed_fingerprint(ctx->get(), stereo); !fed) return std::unexpected(fed.error());
  return finish_fingerprint(ctx->get());
}

std::expected<FileFingerprint, DecodeError> fingerprint_file(const std::filesystem::path& path) {
  // Each block goes to the fingerprinter as it is decoded: the same samples in the same order
  // as fingerprint_pcm over fingerprint_input_of_file, without holding two minutes of them.
  Context ctx;
  std::optional<IdentifyError> failed;
  bool fed = false;
  std::vector<std::int16_t> block16;
  auto length = decode_audio_opening(
      path, kFingerprintSeconds, [&](const StereoBlock& stereo, std::uint32_t rate) {
        const std::size_t n = stereo.floats.size() + stereo.sixteen.size();
        if (failed || n == 0) return;
        if (!ctx) {
          auto started = start_fingerprint(rate);
          if (!started) {
            failed = started.error();
            return;
          }
          ctx = std::move(*started);
        }
        block16.resize(n);
        if (stereo.floats.empty()) {
          fingerprint_samples16(stereo.sixteen.data(), n, block16.data());
        } else {
          fingerprint_samples(stereo.floats.data(), n, block16.data());
        }
        if (auto ok = feed_fingerprint(ctx.get(), block16); !ok) failed = ok.error();
        fed = true;
      });
  if (!length) return std::unexpected(length.error());
  FileFingerprint out;
  out.duration = fingerprint_duration(length->frames, length->sample_rate);
  if (failed) {
    out.text = std::unexpected(*failed);
  } else if (!fed) {
    out.text = std::unexpected(IdentifyError::fingerprint("no samples"));
  } else if (auto raw = finish_fingerprint(ctx.get()); !raw) {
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
