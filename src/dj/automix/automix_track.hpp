#pragma once
// The planner's records: one track of the set as the host builds it from the analysis cache, and
// one planned blend between two consecutive tracks.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::dj {

struct AutomixTrack {
  std::string filepath;  // identifies the track; decks are matched by it
  std::string artist;    // from the file name; may be empty
  std::string title;
  double duration_secs = 0.0;
  std::optional<float> bpm;
  std::optional<double> beat_anchor_secs;
  std::optional<double> beat_interval_secs;
  bool grid_usable = false;  // a beat interval above 0, set by hand or detected confidently
  std::optional<std::string> key_camelot;
  std::vector<std::uint8_t> rms;  // waveform RMS bins; empty without a stored waveform
  std::uint32_t bins_per_sec = 50;
};

enum class TransitionStyle : std::uint8_t { BeatLocked, PlainFade };

// "beatlocked" or "plain_fade", as the plan and the state events name them.
std::string_view transition_style_name(TransitionStyle style);

struct AutomixTransition {
  std::optional<std::uint32_t> duration_beats;  // 16 or 32 when beat-locked
  double start_at_secs = 0.0;                   // position in the outgoing track
  double duration_secs = 0.0;
  double incoming_start_secs = 0.0;  // where the incoming track is cued
  float tempo_ratio = 1.0f;          // outgoing bpm / incoming bpm when beat-locked
  TransitionStyle style = TransitionStyle::PlainFade;
  bool eq_bass_swap = false;

  friend bool operator==(const AutomixTransition&, const AutomixTransition&) = default;
};

struct AutomixOrder {
  std::vector<std::size_t> order;              // indices into the input list, in play order
  std::vector<AutomixTransition> transitions;  // one per consecutive pair
};

}  // namespace orv::dj
