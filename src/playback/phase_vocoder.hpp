#pragma once
// The key and tempo stage's phase vocoder: 1024-sample Hann frames analysed by an FFT and
// resynthesised for a new spacing of the frames, then overlap-added.
//
// Phases are locked to the spectrum's peaks: each peak's phase advances by its own measured
// frequency times the synthesis spacing, and every bin in the peak's region (from the trough
// before it to the trough after it) keeps its analysis phase relative to the peak. The frame then
// keeps the shape the window gave it, so overlapping frames add up as the input did: a tone
// keeps its level and its pitch at any spacing. Without the locking each bin's phase runs on its
// own and neighbouring bins of one partial drift apart; overlapping frames then cancel.
//
// The spacings of the frames may change from frame to frame (the stage carries fractions of a
// sample from one to the next): the phase advances use the spacings actually taken.
#include <cstddef>
#include <cstdint>

namespace orv::playback {

inline constexpr std::size_t kVocoderFrame = 1024;
inline constexpr std::size_t kVocoderBins = kVocoderFrame / 2 + 1;  // 0 .. 512
// The longest spacing of frames on either side: a quarter of the frame.
inline constexpr std::size_t kVocoderMaxHop = 256;
// Peaks stand at least two bins apart, so bins 1..511 hold at most 255 of them; their regions'
// turns take two more.
inline constexpr std::size_t kVocoderPeakLane = 264;
// The sum of the squares of the analysis window (periodic Hann: 3/8 of the frame).
inline constexpr float kVocoderWindowEnergy = 384.0f;

// A buffer of floats aligned for the FFT.
class AlignedFloats {
 public:
  explicit AlignedFloats(std::size_t count);
  ~AlignedFloats();
  AlignedFloats(AlignedFloats&& other) noexcept;
  AlignedFloats& operator=(AlignedFloats&&) = delete;
  AlignedFloats(const AlignedFloats&) = delete;
  void swap(AlignedFloats& other) noexcept;
  float* data() { return data_; }
  const float* data() const { return data_; }
  float& operator[](std::size_t i) { return data_[i]; }
  float operator[](std::size_t i) const { return data_[i]; }
  std::size_t size() const { return size_; }

 private:
  float* data_;
  std::size_t size_;
};

// 1024 floats that slide on through a longer buffer, so that moving on by a hop costs nothing
// most of the time: the window is copied back to the start of the buffer only when it reaches
// the end. Everything past the window is zero.
class SlidingFrame {
 public:
  SlidingFrame();
  float* data() { return buffer_.data() + start_; }
  const float* data() const { return buffer_.data() + start_; }
  // Moves the window on by `count` samples (at most kVocoderMaxHop): the first ones drop out and
  // as many zeros come in at the end.
  void advance(std::size_t count);

 private:
  AlignedFloats buffer_;
  std::size_t start_ = 0;
};

// The periodic Hann window of the frame, used for analysis and for synthesis.
const AlignedFloats& vocoder_window();

// The per-channel state, zeroed at build time. Spectra are 513 interleaved (re, im) pairs.
struct VocoderChannel {
  VocoderChannel();

  SlidingFrame frame;  // the last 1024 input samples, oldest first
  AlignedFloats spectrum{2 * kVocoderBins};
  AlignedFloats previous_spectrum{2 * kVocoderBins};
  // The phase turn of each bin, synthesis / analysis (with room for 7 more, written in passing).
  AlignedFloats rotation{2 * (kVocoderBins + 7)};
  AlignedFloats previous_rotation{2 * (kVocoderBins + 7)};
  AlignedFloats power{kVocoderBins};  // |spectrum|^2 of each bin
  SlidingFrame accumulator;           // the overlap-add of the synthesis frames, oldest first
  AlignedFloats peak_lanes{8 * kVocoderPeakLane};  // per-peak working rows
  bool started = false;  // a frame has been analysed (its spectrum is the previous one)
};

// The transforms' working buffers, one set for all the channels of a stage.
struct VocoderTransforms {
  VocoderTransforms();
  AlignedFloats real{kVocoderFrame};
  AlignedFloats half{2 * kVocoderBins};
  AlignedFloats packed{2 * kVocoderFrame};
  AlignedFloats transformed{2 * kVocoderFrame};
};

// Shifts `count` new samples into the channel's frame, taking every `stride`-th from `samples`.
void vocoder_push(VocoderChannel& channel, const float* samples, std::size_t stride,
                  std::size_t count);

// Resynthesises the current frame of every channel and overlap-adds it, windowed, at the start of
// the channel's accumulator: `analysis_hop` input samples since the previous frame,
// `synthesis_hop` output samples since the previous synthesis frame (the accumulator has moved on
// by as much), keeping bins below `band` (kVocoderBins keeps them all). Returns the energy of the
// windowed analysis frames (the sum of their squares over the bins kept). Channels go through the
// transforms two at a time, as the real and the imaginary part of one complex sequence.
float vocoder_frames(VocoderChannel* channels, std::size_t count, VocoderTransforms& transforms,
                     std::size_t analysis_hop, std::size_t synthesis_hop, std::size_t band);

}  // namespace orv::playback
