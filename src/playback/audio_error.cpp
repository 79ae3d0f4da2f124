/*
 * Turns a playback error into the operator's text by putting the prefix its kind selects before
 * the message.
 */
#include "playback/audio_error.hpp"

namespace orv::playback {

std::string display(const AudioError& error) {
  switch (error.kind) {
    case AudioErrorKind::Io:
      return "I/O error: " + error.message;
    case AudioErrorKind::Playback:
      return "Playback error: " + error.message;
    case AudioErrorKind::Cdg:
      return "CDG error: " + error.message;
    case AudioErrorKind::PitchTempo:
      return "Pitch/tempo error: " + error.message;
    case AudioErrorKind::Zip:
      return "ZIP error: " + error.message;
  }
  // Reached only if kind holds none of the five enumerators.
  return error.message;
}

}  // namespace orv::playback
