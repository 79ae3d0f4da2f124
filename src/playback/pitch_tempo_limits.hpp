#pragma once
// The karaoke player's key and tempo ranges: SetPitch and SetTempo clamp to them, and a stored
// preference outside them is refused.
namespace orv::playback {

inline constexpr float kMinPitchSemitones = -6.0f;
inline constexpr float kMaxPitchSemitones = 6.0f;
inline constexpr float kMinTempoRatio = 0.5f;
inline constexpr float kMaxTempoRatio = 2.0f;

}  // namespace orv::playback
