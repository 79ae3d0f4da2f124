#pragma once
// What the host can tell the engine: commands travel through the command ring to the render
// callback, which applies all pending ones at the start of each block. Commands are plain values;
// only `Load` and `UpdateAnalysis` hold references (to shared, immutable records) and
// `PrimedSeek`, `PrimedSeekBy` and `PrimedPlay` a primed stretcher; whoever ends up holding such a
// command without applying it releases them.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "dj/source/decoded_track.hpp"

namespace orv::dj {

// The descriptive record of a deck's track, built by the host from its analysis cache. The engine
// reads only `source_key` (to match analysis updates) and the beat grid.
struct DeckTrackInfo {
  std::string source_key;  // the path the track was decoded from
  std::string title;
  std::string artist;
  double duration_secs = 0.0;
  std::optional<float> bpm;
  std::optional<float> bpm_confidence;
  std::optional<double> beat_anchor_secs;
  std::optional<double> beat_interval_secs;
  bool grid_manual = false;
  std::optional<std::string> key_camelot;
};

enum class CrossfaderCurve : std::uint8_t { ConstantPower, Sharp, Linear };

// "constant_power", "sharp", "linear".
std::string_view curve_name(CrossfaderCurve curve);

// All four deck effects at once. The defaults are a fresh deck's settings.
struct FxParams {
  float filter = 0.0f;  // -1 full low-pass .. 0 off .. +1 full high-pass
  bool filter_on = false;
  float filter_wet = 1.0f;
  float delay_wet = 0.3f;
  float delay_beats = 1.0f;
  float delay_feedback = 0.45f;
  bool delay_on = false;
  float reverb_wet = 0.25f;
  float reverb_size = 0.84f;
  bool reverb_on = false;
  float flanger_wet = 0.0f;
  float flanger_depth = 0.65f;
  bool flanger_on = false;
};

using TrackRef = std::shared_ptr<const DecodedTrack>;
using InfoRef = std::shared_ptr<const DeckTrackInfo>;

// A key lock start primed on a host thread (primed_start.hpp).
struct PrimedStart;
using PrimedStartRef = std::shared_ptr<PrimedStart>;

namespace cmd {

// --- Deck commands ---
struct Load {
  TrackRef track;
  InfoRef info;
};
struct UpdateAnalysis {
  InfoRef info;  // applied only when info->source_key equals the loaded track's path
};
struct Unload {};
struct Play {};
struct Pause {};
struct Seek {
  double position = 0.0;  // seconds
};
struct SeekBy {
  double offset = 0.0;  // seconds
};
// A `Seek` of a deck that will play it through the key lock path, with that start already primed
// by the host. The engine posts it in place of a `Seek`; it lands exactly as the `Seek` would.
struct PrimedSeek {
  double position = 0.0;  // seconds
  PrimedStartRef start;
};
// A `SeekBy` of a deck playing through the key lock path, primed by the host for the callback at
// whose start the deck's position (in track frames) is `landing`, at most `waits` callbacks after
// this one arrives. The deck holds it until then and lands it there exactly as a `SeekBy` applied
// in that callback; when steady play does not bring the deck there (another command, a jump, the
// track's end, a late arrival), it lands at once as a `SeekBy`.
struct PrimedSeekBy {
  double offset = 0.0;   // seconds
  double landing = 0.0;  // track frames
  std::uint32_t waits = 0;
  PrimedStartRef start;
};
// A `Play` of a deck that will start through the key lock path from where it stands still (after
// a load, or a seek while stopped), with that start primed by the host. The engine posts it in
// place of a `Play`; it plays exactly as the `Play` would.
struct PrimedPlay {
  PrimedStartRef start;
};
struct SetRate {
  float rate = 1.0f;
};
struct Nudge {
  float offset = 0.0f;
};
struct NudgeRelease {};
struct SetFader {
  float gain = 1.0f;
};
struct SetEq {
  std::uint8_t band = 0;  // 0 low, 1 mid, 2 high
  float gain_db = 0.0f;
};
struct SetEqKill {
  std::uint8_t band = 0;
  bool on = false;
};
struct SetKeylock {
  bool on = false;
};
struct SetFx {
  FxParams params;
};

}  // namespace cmd

using DeckCommand =
    std::variant<cmd::Load, cmd::UpdateAnalysis, cmd::Unload, cmd::Play, cmd::Pause, cmd::Seek,
                 cmd::SeekBy, cmd::SetRate, cmd::Nudge, cmd::NudgeRelease, cmd::SetFader,
                 cmd::SetEq, cmd::SetEqKill, cmd::SetKeylock, cmd::SetFx, cmd::PrimedSeek,
                 cmd::PrimedSeekBy, cmd::PrimedPlay>;

namespace cmd {

// --- Engine commands ---
struct ToDeck {
  std::uint64_t deck = 0;  // 0 = deck A, 1 = deck B; others are ignored
  DeckCommand command;
};
struct SetCrossfader {
  float value = 0.5f;
};
struct SetCrossfaderCurve {
  CrossfaderCurve curve = CrossfaderCurve::ConstantPower;
};
struct SetMasterGain {
  float gain = 1.0f;
};
struct SetMasterTransform {
  float rate = 1.0f;   // tempo ratio
  float pitch = 0.0f;  // semitones
};
struct PauseAll {};
struct SetCueEnabled {
  std::uint64_t deck = 0;
  bool on = false;
};
struct SetCueBlend {
  float value = 0.0f;
};

}  // namespace cmd

using EngineCommand =
    std::variant<cmd::ToDeck, cmd::SetCrossfader, cmd::SetCrossfaderCurve, cmd::SetMasterGain,
                 cmd::SetMasterTransform, cmd::PauseAll, cmd::SetCueEnabled, cmd::SetCueBlend>;

// One entry of the release ring: a reference the render callback let go of, to be dropped (and
// its memory freed) on a host thread.
using ReleasedRef = std::variant<std::monostate, TrackRef, InfoRef, PrimedStartRef>;

}  // namespace orv::dj
