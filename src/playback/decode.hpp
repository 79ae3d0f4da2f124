#pragma once
// Decoded song audio: pull sources of interleaved signed 16-bit samples.
//
// A source decodes lazily, one compressed packet at a time, straight from the song's shared
// bytes (FFmpeg through an in-memory seekable reader), so a long song starts at once and holds
// only one packet of samples. Sources are built on the thread that loads a song and then used by
// one thread at a time (the audio callback); they hold no lock.
//
// Formats can change mid-stream (a video's audio track may switch rate or channels between
// packets). A read never mixes two formats: after `read` returns n > 0 samples, `channels()` and
// `sample_rate()` describe exactly those n samples. Before the first read they describe the first
// samples the source will return.
//
// Damaged packets are skipped; any other read or decode failure ends the stream as if the track
// had ended. A source that has ended never restarts.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "playback/audio_error.hpp"
#include "playback/media.hpp"

namespace orv::playback {

class AudioSource {
 public:
  virtual ~AudioSource() = default;

  virtual std::uint16_t channels() const = 0;
  virtual std::uint32_t sample_rate() const = 0;
  // Seconds, when the container states the track's length.
  virtual std::optional<double> total_duration() const = 0;

  // Copies up to out.size() interleaved samples (never more than the current packet holds) and
  // returns how many; 0 means the stream has ended for good (or `out` was empty).
  virtual std::size_t read(std::span<std::int16_t> out) = 0;

  // The next sample; nothing at the end of the stream.
  std::optional<std::int16_t> next();
  // Discards up to n samples; returns how many were discarded (fewer only at the end).
  std::size_t skip(std::size_t n);
};

// The general audio decoder for the bytes of an MP3 (or any audio file: MP3, AAC, FLAC, Vorbis,
// WAV, ADPCM; detected from the bytes). Used for the main audio of zip and loose songs and for
// every vocal stem. Errors are Playback with: "Unrecognized format" (not audio), "No streams"
// (a container with no tracks), or the decoder's own message.
std::expected<std::unique_ptr<AudioSource>, AudioError> decode_song_bytes(SharedBytes bytes);

// The main audio of a song: decode_song_bytes of `audio`, or the video's audio track when the
// song has `video_ext` (see video_audio.hpp for that path's error texts). No fallback between the
// two paths.
std::expected<std::unique_ptr<AudioSource>, AudioError> open_song_audio(const SongMedia& media);

// A whole stream in memory, for analysis, tests and benchmarks.
struct DecodedAudio {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::vector<std::int16_t> samples;  // interleaved
  bool format_changed = false;        // later samples came in another format (kept as they were)

  std::size_t frames() const { return channels == 0 ? 0 : samples.size() / channels; }
  double seconds() const {
    return sample_rate == 0 ? 0.0 : static_cast<double>(frames()) / sample_rate;
  }
};

// Pulls the source to its end. The format is that of the first samples.
DecodedAudio read_to_end(AudioSource& source);

}  // namespace orv::playback
