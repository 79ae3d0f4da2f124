#pragma once
// Key lock's time stretcher: a small adapter over Rubber Band's real-time engine that gives the
// deck exactly the operations it needs, with exact output lengths.
//
// Contract, stereo interleaved 32-bit float throughout:
//  - `seek(history, n, rate)` resets and primes the stretcher with the input just before the
//    point to play from (ideally `input_latency()` frames ending at that point); it produces no
//    output of its own.
//  - After a seek at playback rate J, the first `output_latency() + round(input_latency() / J)`
//    output frames precede the audio of the seek point: a caller that discards them hears the
//    seek point first, provided it keeps feeding the input that follows it.
//  - `process(in, n, out, k)` consumes n input frames and writes exactly k output frames (a
//    stretch by k / n). Rubber Band's bursty output is absorbed by a FIFO; a slow correction of
//    the stretch ratio keeps the FIFO's level where priming left it, so it never drifts dry.
//  - `flush(out, k)` ends the input and writes k frames of the remaining tail (silence once it
//    runs out). Call `reset` or `seek` before processing again.
// Everything is allocated at construction: none of the calls allocate, lock or wait.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace RubberBand {
class RubberBandStretcher;
}

namespace orv::dj {

class TimeStretch {
 public:
  explicit TimeStretch(std::uint32_t sample_rate);
  ~TimeStretch();
  TimeStretch(const TimeStretch&) = delete;
  TimeStretch& operator=(const TimeStretch&) = delete;

  std::size_t input_latency() const { return input_latency_; }
  std::size_t output_latency() const { return output_latency_; }

  void reset();
  // Pitch shift as a frequency ratio (2 = one octave up).
  void set_transpose(double factor);
  void seek(const float* input, std::size_t frames, double playback_rate);
  void process(const float* input, std::size_t in_frames, float* output, std::size_t out_frames);
  void flush(float* output, std::size_t out_frames);

  // Output frames that had to be filled with silence because the FIFO ran dry (diagnostics).
  std::size_t underrun_frames() const { return underruns_; }
  std::size_t fifo_frames() const { return fifo_count_; }

 private:
  void feed(const float* input, std::size_t frames, bool zeros);
  void drain_stretcher();
  void fifo_push_zeros(std::size_t frames);
  void fifo_pop(float* output, std::size_t frames);
  double drift_correction();

  std::unique_ptr<RubberBand::RubberBandStretcher> rb_;
  std::size_t input_latency_ = 0;
  std::size_t output_latency_ = 0;
  std::size_t max_chunk_ = 4096;

  std::vector<float> planar_in_[2];
  std::vector<float> planar_out_[2];

  std::vector<float> fifo_;  // interleaved stereo ring
  std::size_t fifo_capacity_ = 0;
  std::size_t fifo_head_ = 0;
  std::size_t fifo_count_ = 0;

  std::size_t skip_ = 0;         // stretcher output still to drop (its start delay)
  std::size_t prefix_left_ = 0;  // leading frames of a seek not yet popped
  bool flushed_ = false;

  // Level control.
  double level_avg_ = 0.0;
  double level_target_ = 0.0;
  std::size_t settle_calls_ = 0;
  bool tracking_ = false;

  std::size_t underruns_ = 0;
};

}  // namespace orv::dj
