#pragma once
// The error of the whole karaoke playback engine (media, decoding, CD+G, pitch/tempo, player).
// Its display texts reach the operator inside the playback thread's messages, so they are fixed:
//   Io         "I/O error: {}"          an operating-system or decompression failure
//   Playback   "Playback error: {}"     the engine's own messages (formats, limits, devices ...)
//   Cdg        "CDG error: {}"
//   PitchTempo "Pitch/tempo error: {}"
//   Zip        "ZIP error: {}"          a zip reader error (damaged archive, unreadable member)
#include <string>
#include <system_error>

namespace orv::playback {

enum class AudioErrorKind { Io, Playback, Cdg, PitchTempo, Zip };

struct AudioError {
  AudioErrorKind kind = AudioErrorKind::Playback;
  std::string message;  // the text after the display prefix

  static AudioError io(std::string message) { return {AudioErrorKind::Io, std::move(message)}; }
  static AudioError io(const std::error_code& ec) { return {AudioErrorKind::Io, ec.message()}; }
  static AudioError playback(std::string message) {
    return {AudioErrorKind::Playback, std::move(message)};
  }
  static AudioError cdg(std::string message) { return {AudioErrorKind::Cdg, std::move(message)}; }
  static AudioError pitch_tempo(std::string message) {
    return {AudioErrorKind::PitchTempo, std::move(message)};
  }
  static AudioError zip(std::string message) { return {AudioErrorKind::Zip, std::move(message)}; }

  friend bool operator==(const AudioError&, const AudioError&) = default;
};

// The operator-facing text: the variant's prefix followed by the message.
std::string display(const AudioError& error);

}  // namespace orv::playback
