#pragma once
// The analysis of one break-music track: tempo and beat grid, key, waveform and length. Never
// fails: what cannot be measured is absent (tempo, key) or empty (waveform).
#include <tbb/task_group.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "dj/analysis/key.hpp"
#include "dj/analysis/tempo.hpp"
#include "dj/analysis/waveform.hpp"
#include "dj/source/decoded_track.hpp"
#include "dj/source/track_decoder.hpp"

namespace orv::dj {

// Stored with every cached analysis; a lower stored version means the cache entry is stale.
inline constexpr std::uint32_t ANALYSIS_VERSION = 8;

struct TrackAnalysis {
  std::optional<TempoEstimate> tempo;
  WaveformStrip waveform;
  std::optional<KeyEstimate> key;
  double duration_secs = 0.0;
};

// Runs the waveform, tempo and key analyses side by side on the process-wide parallel pool and
// waits for all three. Safe to call from several threads at once.
TrackAnalysis analyze_audio(const DecodedTrack& track);

// The same analysis of interleaved stereo handed over in pieces of any length, run a slice of
// kSliceFrames at a time on the parallel pool while the caller fills the next: it holds two
// slices and the analyses' own reduced forms, never the track. Not for several threads at once.
class TrackAnalyzer {
 public:
  static constexpr std::size_t kSliceFrames = std::size_t{1} << 15;

  explicit TrackAnalyzer(std::uint32_t rate);
  ~TrackAnalyzer();
  TrackAnalyzer(const TrackAnalyzer&) = delete;
  TrackAnalyzer& operator=(const TrackAnalyzer&) = delete;
  void feed(std::span<const float> interleaved);
  // 16-bit samples, read as the float decode reads them (over 32768).
  void feed(std::span<const std::int16_t> interleaved);
  // Once, after the last piece.
  TrackAnalysis finish();

 private:
  // Hands the slice filled to the pool, once the one before is done.
  void run_slice();
  void analyse(const std::vector<float>& slice);

  std::uint32_t rate_;
  std::vector<float> slice_;    // being filled: interleaved stereo, up to kSliceFrames
  std::vector<float> running_;  // being analysed
  std::vector<float> mono_;     // its mono mix
  tbb::task_group group_;       // the analysis of `running_`
  WaveformStream waveform_;
  TempoStream tempo_;
  KeyStream key_;
  std::uint64_t frames_ = 0;
};

// Decodes the file as decode_audio_file does, with its refusals, and analyses it as it goes:
// memory stays within a decoded packet and the analyser's slice, whatever the track's length,
// rate, channels or sample format.
std::expected<TrackAnalysis, DecodeError> analyze_audio_file(const std::filesystem::path& path,
                                                             const std::atomic<bool>* stop);

}  // namespace orv::dj
