#include "dj/identify/fingerprint.hpp"

#include <chromaprint.h>
#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>

namespace orv::dj {
namespace {

struct ContextDeleter {
  void operator()(ChromaprintContext* c) const { chromaprint_free(c); }
};

}  // namespace

std::uint32_t fingerprint_duration(const DecodedTrack& track) {
  if (track.sample_rate == 0) return 0;
  const double secs = std::round(static_cast<double>(track.samples.size() / 2) /
                                 static_cast<double>(track.sample_rate));
  return static_cast<std::uint32_t>(std::clamp(secs, 0.0, 4294967295.0));
}

std::int16_t fingerprint_sample(float sample) {
  if (std::isnan(sample)) return 0;
  const double scaled = std::clamp(static_cast<double>(sample), -1.0, 1.0) * 32767.0;
  return static_cast<std::int16_t>(std::clamp(scaled, -32768.0, 32767.0));
}

std::vector<std::int16_t> fingerprint_input(const DecodedTrack& track) {
  const std::uint64_t limit =
      static_cast<std::uint64_t>(track.sample_rate) * 2 * kFingerprintSeconds;
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(limit, track.samples.size()));
  std::vector<std::int16_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = fingerprint_sample(track.samples[i]);
  return out;
}

std::expected<std::vector<std::uint32_t>, IdentifyError> raw_fingerprint(
    std::span<const std::int16_t> stereo, std::uint32_t sample_rate) {
  if (stereo.empty()) return std::unexpected(IdentifyError::fingerprint("no samples"));
  // The library answers a refused start with a bare failure; these are its reasons.
  if (sample_rate <= 1000) return std::unexpected(IdentifyError::fingerprint("SampleRateTooLow"));
  const auto cannot_resample = [&] {
    return IdentifyError::fingerprint(
        fmt::format("CannotResample (no conversion from {} Hz to {} Hz)", sample_rate, 11025));
  };
  if (sample_rate > static_cast<std::uint32_t>(INT_MAX)) return std::unexpected(cannot_resample());

  std::unique_ptr<ChromaprintContext, ContextDeleter> ctx(
      chromaprint_new(CHROMAPRINT_ALGORITHM_DEFAULT));
  if (!ctx) return std::unexpected(IdentifyError::fingerprint("out of memory"));
  if (chromaprint_start(ctx.get(), static_cast<int>(sample_rate), 2) == 0)
    return std::unexpected(cannot_resample());
  // Fed in whole frames, in pieces the library's int length can hold.
  constexpr std::size_t kChunk = 1 << 20;
  for (std::size_t at = 0; at < stereo.size(); at += kChunk) {
    const std::size_t n = std::min(kChunk, stereo.size() - at);
    if (chromaprint_feed(ctx.get(), stereo.data() + at, static_cast<int>(n)) == 0)
      return std::unexpected(IdentifyError::fingerprint("the fingerprinter refused the samples"));
  }
  if (chromaprint_finish(ctx.get()) == 0)
    return std::unexpected(IdentifyError::fingerprint("audio too short to fingerprint"));
  std::uint32_t* raw = nullptr;
  int size = 0;
  if (chromaprint_get_raw_fingerprint(ctx.get(), &raw, &size) == 0 || raw == nullptr || size <= 0) {
    if (raw != nullptr) chromaprint_dealloc(raw);
    return std::unexpected(IdentifyError::fingerprint("audio too short to fingerprint"));
  }
  std::vector<std::uint32_t> out(raw, raw + size);
  chromaprint_dealloc(raw);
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
