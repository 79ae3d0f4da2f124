#pragma once
// A whole track decoded into memory: interleaved stereo 32-bit float at the file's own rate.
// Immutable once built and shared by reference count between decks, analysis jobs and callers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orv::dj {

struct DecodedTrack {
  std::string path;            // the file path as given, as valid UTF-8
  std::vector<float> samples;  // left, right, left, right ...; not clipped
  std::uint32_t sample_rate = 0;

  std::size_t frames() const { return samples.size() / 2; }
  double duration_secs() const {
    return sample_rate == 0 ? 0.0 : static_cast<double>(frames()) / sample_rate;
  }
};

}  // namespace orv::dj
