#include "dj/analysis/track_analysis.hpp"

#include <tbb/parallel_invoke.h>

#include <vector>

namespace orv::dj {

TrackAnalysis analyze_audio(const DecodedTrack& track) {
  TrackAnalysis out;
  const std::size_t frames = track.frames();
  if (frames == 0 || track.sample_rate == 0) return out;

  std::vector<float> mono(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    mono[i] = (track.samples[2 * i] + track.samples[2 * i + 1]) * 0.5f;
  }
  const std::uint32_t rate = track.sample_rate;
  tbb::parallel_invoke([&] { out.waveform = waveform_strip(track.samples, rate); },
                       [&] {
                         tbb::parallel_invoke([&] { out.tempo = analyze_tempo(mono, rate); },
                                              [&] { out.key = detect_key(mono, rate); });
                       });
  out.duration_secs = static_cast<double>(frames) / static_cast<double>(rate);
  return out;
}

}  // namespace orv::dj
