#pragma once
// The engine state the render callback publishes after every block, and its JSON form (the
// "dj-state" payload). Copying a snapshot never allocates: texts and track records are shared.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "dj/engine/commands.hpp"
#include "dj/engine/time_stretch.hpp"

namespace orv::dj {

using SharedText = std::shared_ptr<const std::string>;

enum class DeckSnapshotState : std::uint8_t { Empty, Stopped, Playing, Paused };

struct VuLevels {
  float peak_l = 0.0f;
  float peak_r = 0.0f;
  float rms_l = 0.0f;
  float rms_r = 0.0f;
};

struct EqSnapshot {
  float low_db = 0.0f;
  float mid_db = 0.0f;
  float high_db = 0.0f;
  bool kill_low = false;
  bool kill_mid = false;
  bool kill_high = false;
};

struct DeckSnapshot {
  DeckSnapshotState state = DeckSnapshotState::Empty;
  InfoRef track;
  double position_secs = 0.0;
  double position_frames = 0.0;  // the same, exactly as the deck holds it (not in the payload)
  float rate = 1.0f;
  bool nudge_active = false;
  float fader = 1.0f;
  EqSnapshot eq;
  VuLevels vu;
  bool keylock = false;
  std::optional<float> beat_phase;
};

struct CueSnapshot {
  bool configured = false;
  bool active = false;
  SharedText error;
  SharedText device_name;
  std::uint32_t sample_rate = 0;
  std::array<bool, 2> deck_enabled{false, false};
  float blend = 0.0f;
};

struct EngineSnapshot {
  std::array<DeckSnapshot, 2> decks;
  float crossfader = 0.5f;
  CrossfaderCurve crossfader_curve = CrossfaderCurve::ConstantPower;
  float master_gain = 1.0f;
  float master_rate = 1.0f;
  float master_pitch = 0.0f;
  VuLevels master_vu;
  float limiter_gain_reduction_db = 0.0f;
  std::uint32_t sample_rate = 0;
  std::size_t block_frames = 0;  // frames of the last callback (not in the payload)
  SharedText device_name;
  CueSnapshot cue;
  StretchEngine keylock_engine = StretchEngine::Standard;
  std::uint64_t overrun_blocks = 0;  // callbacks that took longer than the audio they rendered
  // Blocks the outputs played as silence because rendering them failed (read beside the
  // snapshot, not by the callback).
  std::uint64_t silenced_blocks = 0;
};

// The phase (0..1) of a position within a beat grid; absent without a usable grid.
std::optional<float> beat_phase_at(double position_secs, const DeckTrackInfo* info);

// The "dj-state" payload, field names and order as the interface reads them.
nlohmann::ordered_json to_json(const EngineSnapshot& snapshot);
nlohmann::ordered_json to_json(const DeckTrackInfo& info);

}  // namespace orv::dj
