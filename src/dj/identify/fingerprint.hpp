#pragma once
// The acoustic fingerprint of a decoded track as the AcoustID lookup takes it: Chromaprint's
// default configuration (algorithm 1) over at most the first 120 seconds, compressed and written
// as URL-safe base64 without padding; and the whole track's duration in seconds.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "dj/identify/identify_error.hpp"
#include "dj/source/decoded_track.hpp"
#include "dj/source/track_decoder.hpp"

namespace orv::dj {

inline constexpr std::uint32_t kFingerprintSeconds = 120;

// frames / rate rounded to the nearest second (halves away from zero); 0 for a rate of 0.
std::uint32_t fingerprint_duration(const DecodedTrack& track);
std::uint32_t fingerprint_duration(std::uint64_t frames, std::uint32_t rate);
// One float sample as 16 bits as FFmpeg's sample conversion makes it for fpcalc: times 32768,
// rounded to the nearest (halves to even), clipped to [-32768, 32767]; NaN gives 0.
std::int16_t fingerprint_sample(float sample);
// The same for a stored 16-bit sample, which decodes to sample / 32768 exactly: the sample itself.
inline std::int16_t fingerprint_sample16(std::int16_t sample) {
  return sample;
}
// The first 120 seconds (or the whole track) as interleaved stereo 16-bit samples.
std::vector<std::int16_t> fingerprint_input(const DecodedTrack& track);

// What identification fingerprints of a file, decoding only the first 120 seconds: the samples
// fingerprint_input gives for the decoded file, its rate, and the whole file's duration.
struct FileFingerprintInput {
  std::vector<std::int16_t> stereo;
  std::uint32_t sample_rate = 0;
  std::uint32_t duration = 0;
};
std::expected<FileFingerprintInput, DecodeError> fingerprint_input_of_file(
    const std::filesystem::path& path);

// The raw fingerprint of interleaved stereo samples at `sample_rate`: the sub-fingerprints in
// order, as fpcalc makes them of a file whose decoder gives these samples (16-bit, or floats):
// mixed to mono and resampled to 11025 Hz in one step, rounded to 16 bits at the end. Failures
// ("fingerprint error: {}"): "no samples", "SampleRateTooLow" (1000 Hz or less),
// "CannotResample (...)", "audio too short to fingerprint".
std::expected<std::vector<std::uint32_t>, IdentifyError> raw_fingerprint(
    std::span<const std::int16_t> stereo, std::uint32_t sample_rate);
std::expected<std::vector<std::uint32_t>, IdentifyError> raw_fingerprint(
    std::span<const float> stereo, std::uint32_t sample_rate);
// Chromaprint's compressed form of a raw fingerprint as URL-safe base64 without padding.
std::string compress_fingerprint(std::span<const std::uint32_t> raw);
// The two together: the text that goes to AcoustID and into the identification cache.
std::expected<std::string, IdentifyError> fingerprint_pcm(std::span<const std::int16_t> stereo,
                                                          std::uint32_t sample_rate);

// The fingerprint of the file's first 120 seconds as fpcalc makes it, fed to the fingerprinter
// block by block as the file is decoded, in the decoder's own format (for a 16-bit file the same
// as fingerprint_pcm over fingerprint_input_of_file; for a file that decodes to floats, of the
// floats themselves); and the whole file's duration. A decoding failure fails the whole.
struct FileFingerprint {
  std::expected<std::string, IdentifyError> text;
  std::uint32_t duration = 0;
};
// A set `stop` ends the decoding (Stopped).
std::expected<FileFingerprint, DecodeError> fingerprint_file(
    const std::filesystem::path& path, const std::atomic<bool>* stop = nullptr);

}  // namespace orv::dj
