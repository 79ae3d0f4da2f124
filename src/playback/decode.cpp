/*
 * Supplies the format-independent half of audio decoding: helpers built on a source's virtual
 * read, and the choice of which decoder opens a song. Songs with a video extension go to the video
 * path, the others to the FFmpeg source, whose open failures become playback errors here. Each
 * loop pulls until read returns 0.
 */
#include "playback/decode.hpp"

#include <array>

#include "playback/decode_ffmpeg.hpp"
#include "playback/video_audio.hpp"

namespace orv::playback {

std::optional<std::int16_t> AudioSource::next() {
  std::int16_t sample = 0;
  if (read(std::span<std::int16_t>(&sample, 1)) == 0) return std::nullopt;
  return sample;
}

std::size_t AudioSource::skip(std::size_t n) {
  std::array<std::int16_t, 4096> scratch;
  std::size_t done = 0;
  // One read may return less than asked, since it stops at the end of a packet, so only 0 ends the
  // loop. With large packets, skipping 10000 samples asks for 4096, 4096 and then 1808.
  while (done < n) {
    std::size_t want = std::min(scratch.size(), n - done);
    std::size_t got = read(std::span<std::int16_t>(scratch.data(), want));
    if (got == 0) break;
    done += got;
  }
  return done;
}

std::expected<std::unique_ptr<AudioSource>, AudioError> decode_song_bytes(SharedBytes bytes) {
  auto source = FfmpegAudioSource::open(std::move(bytes), std::string());
  if (!source) {
    const DecoderOpenError& e = source.error();
    switch (e.kind) {
      case DecoderOpenFailure::ProbeUnsupported:
      case DecoderOpenFailure::NoAudioTrack:
        return std::unexpected(AudioError::playback("Unrecognized format"));
      case DecoderOpenFailure::NoStreams:
        return std::unexpected(AudioError::playback("No streams"));
      default:
        return std::unexpected(AudioError::playback(e.message));
    }
  }
  return std::unique_ptr<AudioSource>(std::move(*source));
}

std::expected<std::unique_ptr<AudioSource>, AudioError> open_song_audio(const SongMedia& media) {
  if (media.video_ext) return open_video_audio(media.audio, *media.video_ext);
  return decode_song_bytes(media.audio);
}

DecodedAudio read_to_end(AudioSource& source) {
  DecodedAudio out;
  out.channels = source.channels();
  out.sample_rate = source.sample_rate();
  std::array<std::int16_t, 8192> block;
  bool first = true;
  for (;;) {
    std::size_t n = source.read(block);
    if (n == 0) break;
    // The format is taken again after the first successful read, because only then is it certain
    // to describe samples actually returned.
    if (first) {
      out.channels = source.channels();
      out.sample_rate = source.sample_rate();
      first = false;
    } else if (source.channels() != out.channels || source.sample_rate() != out.sample_rate) {
      out.format_changed = true;
    }
    out.samples.insert(out.samples.end(), block.begin(), block.begin() + n);
  }
  return out;
}

}  // namespace orv::playback
