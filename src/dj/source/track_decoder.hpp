#pragma once
// Decoding a whole break-music file into memory for a deck and the analysis. Runs on worker
// threads, never in an audio callback; re-entrant.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "dj/source/decoded_track.hpp"

namespace orv::dj {

// NotRegular: the path names a FIFO, a socket or a device, refused before it is read
// (core/regular_file.hpp); its text is the whole refusal. Stopped: the caller's stop flag was set
// (the program is closing) before the decode was done.
enum class DecodeErrorKind { Io, Unsupported, Decode, TooLong, NotRegular, Stopped };

struct DecodeError {
  DecodeErrorKind kind = DecodeErrorKind::Decode;
  std::string text;  // the system's or the decoder's text (empty for TooLong)

  friend bool operator==(const DecodeError&, const DecodeError&) = default;
};

// Decks hold whole tracks, so longer ones are refused.
inline constexpr unsigned kMaxTrackMinutes = 20;

// "io: {}", "unsupported or unrecognized format: {}", "decode failed: {}", the too-long text,
// "Not a regular file: {path}", or "decoding stopped".
std::string fmt_decode_error(const DecodeError& error);

// Decodes the first audio track of the file to interleaved stereo 32-bit float at the file's
// rate: mono is doubled, more than two channels fold their extra channels into both sides.
// Damaged packets are skipped; non-finite samples become silence. No partial result on failure.
//
// Memory stays within the track and the 20-minute limit: a track that states its length gets
// exactly its room, one that states none has its length found first without decoding (from
// PCM's byte rate, or the packets' own lengths), so that one far past the limit is refused before
// any of it is decoded, and one that turns out longer than it said is refused at the limit.
// What cannot be a track is refused before the file is read far: an empty file, one whose
// probe finds no sample rate, and one that gives no packet within a bounded read (a file of
// zeros or garbage that the probe took for some format by its name). A set `stop` (looked at
// at every read of the file) ends the decode with Stopped.
std::expected<DecodedTrack, DecodeError> decode_audio_file(const std::filesystem::path& path,
                                                           const std::atomic<bool>* stop = nullptr);

// A whole file's rate and length in frames (at that rate).
struct DecodedLength {
  std::uint32_t sample_rate = 0;
  std::uint64_t frames = 0;
};

// A block of decoded audio as interleaved stereo: the floats decode_audio_file gives, or for a
// track stored as 16-bit with one or two channels the stored samples themselves, left as they are
// (the floats would be exactly these / 32768).
struct StereoBlock {
  std::span<const float> floats;  // empty when `sixteen` holds the block
  std::span<const std::int16_t> sixteen;
};

// The whole file decoded as decode_audio_file decodes it, with the same refusals, but handed to
// `take` block by block with the file's rate instead of kept: memory stays within one decoded
// packet whatever the track's length, rate, channels or sample format. Blocks already handed
// on are not taken back when a later failure (a track longer than it said, a stop) ends it.
std::expected<DecodedLength, DecodeError> decode_audio_stream(
    const std::filesystem::path& path,
    const std::function<void(const StereoBlock&, std::uint32_t)>& take,
    const std::atomic<bool>* stop = nullptr);

// The first `seconds` of the file, decoded as decode_audio_file decodes them and handed to `take`
// block by block with the file's rate, and the whole file's length, with the same failures. The
// rest is not decoded where the container states the length of each packet and those lengths
// matched the decoder's output over the opening: they are summed instead, so a damaged packet in
// the rest counts as whole and a failure there goes unseen.
std::expected<DecodedLength, DecodeError> decode_audio_opening(
    const std::filesystem::path& path, std::uint32_t seconds,
    const std::function<void(const StereoBlock&, std::uint32_t)>& take,
    const std::atomic<bool>* stop = nullptr);

}  // namespace orv::dj
