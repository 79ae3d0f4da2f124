#pragma once
// The FFmpeg source behind decode_song_bytes and the video audio track: a demuxer over the
// song's shared bytes (64 KiB seekable in-memory reader), the first audio stream that has a
// decoder, and packet-by-packet decoding into interleaved 16-bit samples.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "playback/decode.hpp"

namespace orv::playback {

// Why opening failed, so each caller can word it its own way.
enum class DecoderOpenFailure {
  ProbeUnsupported,    // the container is not recognised
  ProbeFailed,         // probing failed for another reason (message: FFmpeg's text)
  NoStreams,           // the container has no tracks at all
  NoAudioTrack,        // tracks, but none is audio
  NoDecoder,           // audio tracks, but FFmpeg has no decoder for any of them
  DecoderUnsupported,  // the decoder refused the track's parameters as unsupported
  DecoderFailed,       // the decoder failed to open for another reason
  FormatRefused,       // the track states a rate or channel count no real audio has (message)
};

struct DecoderOpenError {
  DecoderOpenFailure kind;
  std::string message;
};

class FfmpegAudioSource final : public AudioSource {
 public:
  // `url_hint` is a file name whose extension hints the container ("song.mkv"); empty for none.
  // The source keeps a reference to `bytes`. On success the first packet has been decoded
  // (`has_samples()` tells whether it yielded anything).
  static std::expected<std::unique_ptr<FfmpegAudioSource>, DecoderOpenError> open(
      SharedBytes bytes, const std::string& url_hint);
  ~FfmpegAudioSource() override;

  std::uint16_t channels() const override { return channels_; }
  std::uint32_t sample_rate() const override { return sample_rate_; }
  std::optional<double> total_duration() const override { return duration_; }
  std::size_t read(std::span<std::int16_t> out) override;

  // Decodes until one more packet's samples are ready (true) or the stream has ended (false).
  bool fill();
  bool has_samples() const { return read_pos_ < samples_.size(); }

 private:
  struct Impl;
  explicit FfmpegAudioSource(std::unique_ptr<Impl> impl);
  bool convert_frame();

  std::unique_ptr<Impl> impl_;
  std::vector<std::int16_t> samples_;  // the last packet's samples, reused across packets
  std::size_t read_pos_ = 0;
  std::uint16_t channels_ = 2;
  std::uint32_t sample_rate_ = 44100;
  std::optional<double> duration_;
  bool finished_ = false;
  bool draining_ = false;
};

}  // namespace orv::playback
