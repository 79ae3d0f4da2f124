/*
 * Opens a video's audio track and turns each way that can fail into a message for the user. A
 * track that opens but yields no samples is also an error, so a caller given a source has one with
 * something to play.
 */
#include "playback/video_audio.hpp"

#include <fmt/format.h>

#include "playback/decode_ffmpeg.hpp"

namespace orv::playback {

std::expected<std::unique_ptr<AudioSource>, AudioError> open_video_audio(SharedBytes bytes,
                                                                         std::string_view ext) {
  // The bytes carry no file name, so one is built from the extension: mp4 gives song.mp4.
  auto source = FfmpegAudioSource::open(std::move(bytes), fmt::format("song.{}", ext));
  if (!source) {
    const DecoderOpenError& e = source.error();
    switch (e.kind) {
      case DecoderOpenFailure::ProbeUnsupported:
      case DecoderOpenFailure::NoDecoder:
      case DecoderOpenFailure::DecoderUnsupported:
        return std::unexpected(AudioError::playback(fmt::format(
            "Unsupported video container/codec in .{} file ({}) — re-encode to MP4 with AAC audio",
            ext, e.message)));
      case DecoderOpenFailure::NoStreams:
      case DecoderOpenFailure::NoAudioTrack:
        return std::unexpected(
            AudioError::playback(fmt::format("No decodable audio track in .{} file", ext)));
      // These kinds leave the switch for the general message below, which passes on the decoder's
      // own text.
      case DecoderOpenFailure::ProbeFailed:
      case DecoderOpenFailure::DecoderFailed:
      case DecoderOpenFailure::FormatRefused:
        break;
    }
    return std::unexpected(
        AudioError::playback(fmt::format("Cannot open .{} file: {}", ext, e.message)));
  }
  if (!(*source)->has_samples()) {
    return std::unexpected(
        AudioError::playback(fmt::format("Audio track in .{} file produced no samples", ext)));
  }
  return std::unique_ptr<AudioSource>(std::move(*source));
}

}  // namespace orv::playback
