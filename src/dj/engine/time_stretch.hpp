#pragma once
// Key lock's time stretcher: a small adapter over Rubber Band's real-time engines that gives the
// deck exactly the operations it needs, with exact output lengths.
//
// Two engines: the standard one (Rubber Band's R2) costs about a quarter of the finer one (R3)
// and keeps two key-locked decks with every effect well inside a modest laptop's callback
// budget; the finer one holds the pitch closer on sustained tones at changed tempo and suits
// fast machines. The engine is chosen when the audio engine starts.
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
//
// The finer engine does its analysis and synthesis in steps of about 500 output frames, so a
// 256-frame block either costs a step or next to nothing. Two decks whose steps fall in the same
// block make that block twice as dear as the others. (The standard engine steps every 256 frames
// or so, which spreads its work evenly over the blocks by itself; it never holds a call.)
// Stretchers that share a `StretchTurns` take turns: a call that would run a step in a block where
// another stretcher already ran one (or has one due) is held back to the start of the next call,
// when the FIFO can serve this block's output without it. The held call then runs with the ratio it
// was given, before anything else reaches Rubber Band, so the stretcher sees the same calls in the
// same order and the output is the same, sample for sample; only the block that pays for the step
// changes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace RubberBand {
class RubberBandStretcher;
}

namespace orv::dj {

class StretchLog;

enum class StretchEngine : std::uint8_t { Standard, Finer };

// "standard" or "finer".
const char* stretch_engine_name(StretchEngine engine);

// The step schedule of the stretchers rendered in one block (one per deck). Audio thread only.
class StretchTurns {
 public:
  // Called before the stretchers' calls of each block.
  void begin_block() {
    due_now_ = due_next_;
    due_next_ = 0;
    steps_ = 0;
  }
  // Steps run so far in this block (diagnostics).
  int steps() const { return steps_; }

 private:
  friend class TimeStretch;
  // A step would add to this block's work, and the next block has none booked yet.
  bool should_hold() const { return (steps_ > 0 || due_now_ > 0) && due_next_ == 0; }

  int steps_ = 0;     // steps run in this block
  int due_now_ = 0;   // held calls to run in this block
  int due_next_ = 0;  // calls held back to the next block
};

class TimeStretch {
 public:
  explicit TimeStretch(std::uint32_t sample_rate, StretchEngine engine = StretchEngine::Standard);
  ~TimeStretch();
  TimeStretch(const TimeStretch&) = delete;
  TimeStretch& operator=(const TimeStretch&) = delete;

  StretchEngine engine() const { return engine_; }
  std::size_t input_latency() const { return input_latency_; }
  std::size_t output_latency() const { return output_latency_; }

  void reset();
  // Pitch shift as a frequency ratio (2 = one octave up).
  void set_transpose(double factor);
  void seek(const float* input, std::size_t frames, double playback_rate);
  // With `turns`, a call that would run a step may be held back to the next call (see above).
  void process(const float* input, std::size_t in_frames, float* output, std::size_t out_frames,
               StretchTurns* turns = nullptr);
  void flush(float* output, std::size_t out_frames);

  // Output frames that had to be filled with silence because the FIFO ran dry (diagnostics).
  std::size_t underrun_frames() const { return underruns_; }
  std::size_t fifo_frames() const { return fifo_count_; }
  // Calls held back for their turn (diagnostics).
  std::size_t held_calls() const { return held_calls_; }

 private:
  void feed(const float* input, std::size_t frames, bool zeros);
  bool hold(StretchTurns& turns, const float* input, std::size_t in_frames, double ratio,
            std::size_t out_frames);
  void run_held();
  void track_level();
  void drain_stretcher();
  void fifo_push_zeros(std::size_t frames);
  void fifo_pop(float* output, std::size_t frames);
  double drift_correction();

  StretchEngine engine_;
  std::shared_ptr<StretchLog> log_;
  std::unique_ptr<RubberBand::RubberBandStretcher> rb_;
  std::size_t input_latency_ = 0;
  std::size_t output_latency_ = 0;
  std::size_t max_chunk_ = 4096;
  std::size_t feed_chunk_ = 4096;  // the most frames given to Rubber Band in one call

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

  // A call held back for its turn: its input and ratio, and whether its level sample is due.
  std::vector<float> held_input_;
  std::size_t held_frames_ = 0;
  double held_ratio_ = 1.0;
  bool holding_ = false;
  bool held_level_due_ = false;
  StretchTurns* held_turns_ = nullptr;
  std::size_t held_calls_ = 0;
};

}  // namespace orv::dj
