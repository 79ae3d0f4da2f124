#pragma once
// A pull source of interleaved 32-bit float samples: what a mixer sink plays.
#include <cstddef>
#include <cstdint>

namespace orv::playback::output {

class SampleSource {
 public:
  virtual ~SampleSource() = default;
  // The format of the samples. A source may change format while it plays (a video's audio
  // track), but one read never mixes two formats: after `read` returns n > 0 samples these
  // describe exactly those n samples, and before the first read they describe the first ones.
  virtual std::uint16_t channels() const = 0;
  virtual std::uint32_t sample_rate() const = 0;
  // Reads up to `max` interleaved samples into `out` and returns how many it wrote. It returns 0
  // only when the stream has ended (and from then on always 0); shorter reads may happen at any
  // time. Called on the audio thread: implementations should not allocate or lock.
  virtual std::size_t read(float* out, std::size_t max) = 0;
};

}  // namespace orv::playback::output
