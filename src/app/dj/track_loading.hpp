#pragma once
// Putting an audio file on a deck: the whole file decoded into memory, its loudness evened out,
// its cached analysis (if any) in the deck's record, the engine started when it is not running,
// one Load command posted, the deck's file remembered, and an analysis queued when the cache
// held nothing usable.
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>

#include "app/dj/dj_host.hpp"

namespace orv::app {

struct LoadedTrackInfo {
  std::string filepath;  // as the caller gave it
  std::string title;
  std::string artist;
  double duration_secs = 0.0;
  std::optional<float> bpm;
  std::optional<float> bpm_confidence;
  bool analysis_pending = false;
  std::optional<double> beat_anchor_secs;
  std::optional<double> beat_interval_secs;
  bool grid_manual = false;
  std::optional<std::string> key_camelot;
};

// Keys in the order the interface reads them; values that are not finite as null.
nlohmann::ordered_json to_json(const LoadedTrackInfo& info);

// The gain that brings the samples to -14 dBFS RMS without a peak above 0.98; 1 for silence.
float loudness_gain(std::span<const float> samples);
// Scales the samples by loudness_gain unless it is within 0.001 of 1.
void normalise_loudness(std::span<float> samples);

// Blocking: runs off the interface thread. `deck` is 0 or 1. On an error nothing changes on the
// decks or in `loaded_paths`, except that `engine_wanted` is set and the engine may have started.
// Throws std::system_error when the engine's emitter thread cannot be created.
std::expected<LoadedTrackInfo, std::string> dj_load_with_analysis(DjHostState& state,
                                                                  std::uint8_t deck,
                                                                  std::string path);

}  // namespace orv::app
