/*
 * Turns an engine snapshot into the JSON payload for the interface and works out where a position
 * lies within a beat. `to_json` builds the tree from small helpers, one for each kind of value or
 * group, so that numbers and absent values are written the same way throughout. The tree keeps its
 * keys in the order they are assigned, so moving an assignment changes the payload's field order.
 */
#include "dj/engine/snapshot.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>

namespace orv::dj {

namespace {

using Json = nlohmann::ordered_json;

// A 32-bit value written with the fewest digits that read back to it ("0.1", not
// "0.10000000149011612"), as the interface has always received them.
Json f32(float v) {
  // JSON has no NaN or infinity, so such a value is sent as null.
  if (!std::isfinite(v)) return nullptr;
  return std::strtod(fmt::format("{}", v).c_str(), nullptr);
}

Json f64(double v) {
  if (!std::isfinite(v)) return nullptr;
  return v;
}

// `f` runs only when there is a value; an absent one becomes null, so the key stays in the
// payload.
template <typename T, typename F>
Json opt(const std::optional<T>& v, F&& f) {
  return v ? f(*v) : Json(nullptr);
}

Json text(const SharedText& t) {
  return t ? Json(*t) : Json(nullptr);
}

std::string_view state_name(DeckSnapshotState s) {
  switch (s) {
    case DeckSnapshotState::Empty:
      return "empty";
    case DeckSnapshotState::Stopped:
      return "stopped";
    case DeckSnapshotState::Playing:
      return "playing";
    case DeckSnapshotState::Paused:
      // Leaves the switch for the return below, which also gives a value outside the enum a name.
      break;
  }
  return "paused";
}

Json vu(const VuLevels& v) {
  Json j;
  j["peak_l"] = f32(v.peak_l);
  j["peak_r"] = f32(v.peak_r);
  j["rms_l"] = f32(v.rms_l);
  j["rms_r"] = f32(v.rms_r);
  return j;
}

Json deck(const DeckSnapshot& d) {
  Json j;
  j["state"] = state_name(d.state);
  j["track"] = d.track ? to_json(*d.track) : Json(nullptr);
  j["position_secs"] = f64(d.position_secs);
  j["rate"] = f32(d.rate);
  j["nudge_active"] = d.nudge_active;
  j["fader"] = f32(d.fader);
  Json eq;
  eq["low_db"] = f32(d.eq.low_db);
  eq["mid_db"] = f32(d.eq.mid_db);
  eq["high_db"] = f32(d.eq.high_db);
  eq["kill_low"] = d.eq.kill_low;
  eq["kill_mid"] = d.eq.kill_mid;
  eq["kill_high"] = d.eq.kill_high;
  j["eq"] = std::move(eq);
  j["vu"] = vu(d.vu);
  j["keylock"] = d.keylock;
  j["beat_phase"] = opt(d.beat_phase, f32);
  return j;
}

}  // namespace

std::optional<float> beat_phase_at(double position_secs, const DeckTrackInfo* info) {
  if (!info || !info->beat_anchor_secs || !info->beat_interval_secs) return std::nullopt;
  const double anchor = *info->beat_anchor_secs;
  const double interval = *info->beat_interval_secs;
  if (!std::isfinite(anchor) || !std::isfinite(interval) || !(interval > 0.0)) return std::nullopt;
  // `fmod` keeps the sign of its input, so a position before the anchor gives a negative phase. At
  // 0.25 with the anchor at 0.5 and an interval of 1.0 it is -0.25, which the next step turns into
  // 0.75.
  double w = std::fmod((position_secs - anchor) / interval, 1.0);
  if (w < 0.0) w += 1.0;
  // The limit is 1 - 2^-25, halfway between 1.0 and the largest 32-bit value below it. Wrapping to
  // 0 keeps the phase below 1, also when adding 1.0 to a tiny negative phase gives exactly 1.0.
  if (w >= 0.9999999701976776) return 0.0f;  // would round to 1.0 as a 32-bit value
  return static_cast<float>(w);
}

Json to_json(const DeckTrackInfo& t) {
  Json j;
  j["source_key"] = t.source_key;
  j["title"] = t.title;
  j["artist"] = t.artist;
  j["duration_secs"] = f64(t.duration_secs);
  j["bpm"] = opt(t.bpm, f32);
  j["bpm_confidence"] = opt(t.bpm_confidence, f32);
  // The grid times stay 64-bit, since an error in the interval would grow with each beat counted
  // from the anchor.
  j["beat_anchor_secs"] = opt(t.beat_anchor_secs, f64);
  j["beat_interval_secs"] = opt(t.beat_interval_secs, f64);
  j["grid_manual"] = t.grid_manual;
  j["key_camelot"] = t.key_camelot ? Json(*t.key_camelot) : Json(nullptr);
  return j;
}

Json to_json(const EngineSnapshot& s) {
  Json j;
  j["decks"] = Json::array({deck(s.decks[0]), deck(s.decks[1])});
  j["crossfader"] = f32(s.crossfader);
  j["crossfader_curve"] = curve_name(s.crossfader_curve);
  j["master_gain"] = f32(s.master_gain);
  j["master_rate"] = f32(s.master_rate);
  j["master_pitch"] = f32(s.master_pitch);
  j["master_vu"] = vu(s.master_vu);
  j["limiter_gain_reduction_db"] = f32(s.limiter_gain_reduction_db);
  j["sample_rate"] = s.sample_rate;
  j["device_name"] = text(s.device_name);
  Json cue;
  cue["configured"] = s.cue.configured;
  cue["active"] = s.cue.active;
  cue["error"] = text(s.cue.error);
  cue["device_name"] = text(s.cue.device_name);
  cue["sample_rate"] = s.cue.sample_rate;
  cue["deck_enabled"] = Json::array({s.cue.deck_enabled[0], s.cue.deck_enabled[1]});
  cue["blend"] = f32(s.cue.blend);
  j["cue"] = std::move(cue);
  j["keylock_engine"] = stretch_engine_name(s.keylock_engine);
  j["overrun_blocks"] = s.overrun_blocks;
  j["silenced_blocks"] = s.silenced_blocks;
  return j;
}

}  // namespace orv::dj
