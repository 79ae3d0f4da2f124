#pragma once
// Decoding a whole break-music file into memory for a deck and the analysis. Runs on worker
// threads, never in an audio callback; re-entrant.
#include <expected>
#include <filesystem>
#include <string>

#include "dj/source/decoded_track.hpp"

namespace orv::dj {

enum class DecodeErrorKind { Io, Unsupported, Decode, TooLong };

struct DecodeError {
  DecodeErrorKind kind = DecodeErrorKind::Decode;
  std::string text;  // the system's or the decoder's text (empty for TooLong)

  friend bool operator==(const DecodeError&, const DecodeError&) = default;
};

// Decks hold whole tracks, so longer ones are refused.
inline constexpr unsigned kMaxTrackMinutes = 20;

// "io: {}", "unsupported or unrecognized format: {}", "decode failed: {}", or the too-long text.
std::string fmt_decode_error(const DecodeError& error);

// Decodes the first audio track of the file to interleaved stereo 32-bit float at the file's
// rate: mono is doubled, more than two channels fold their extra channels into both sides.
// Damaged packets are skipped; non-finite samples become silence. No partial result on failure.
std::expected<DecodedTrack, DecodeError> decode_audio_file(const std::filesystem::path& path);

}  // namespace orv::dj
