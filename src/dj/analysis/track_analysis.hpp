#pragma once
// The analysis of one break-music track: tempo and beat grid, key, waveform and length. Never
// fails: what cannot be measured is absent (tempo, key) or empty (waveform).
#include <cstdint>
#include <optional>

#include "dj/analysis/key.hpp"
#include "dj/analysis/tempo.hpp"
#include "dj/analysis/waveform.hpp"
#include "dj/source/decoded_track.hpp"

namespace orv::dj {

// Stored with every cached analysis; a lower stored version means the cache entry is stale.
inline constexpr std::uint32_t ANALYSIS_VERSION = 6;

struct TrackAnalysis {
  std::optional<TempoEstimate> tempo;
  WaveformStrip waveform;
  std::optional<KeyEstimate> key;
  double duration_secs = 0.0;
};

// Runs the waveform, tempo and key analyses side by side on the process-wide parallel pool and
// waits for all three. Safe to call from several threads at once.
TrackAnalysis analyze_audio(const DecodedTrack& track);

}  // namespace orv::dj
