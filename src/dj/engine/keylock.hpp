#pragma once
// The deck's key lock path: reading the track through the time stretcher so that tempo and pitch
// can be set apart. Only `render_deck` uses it, apart from the pieces the host shares to prime a
// start ahead of time (primed_start.hpp): they must compute exactly what the deck computes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "dj/engine/deck.hpp"

namespace orv::dj {

// The deck's playback speed: (rate + nudge) x master rate, held to 0.4..2.1.
inline float deck_speed(float rate, float nudge, float master_rate) {
  return std::clamp((rate + nudge) * master_rate, 0.4f, 2.1f);
}

// Whether a deck at this speed plays through the stretcher rather than the cubic reader.
inline bool keylock_path_needed(bool keylock, float speed, float master_rate, float master_pitch) {
  return master_rate != 1.0f || master_pitch != 0.0f || (keylock && speed != 1.0f);
}

// The audible position after a block that produced `produced` frames through the key lock path
// at `speed`; hosts that predict where a playing deck will be use the same steps.
inline double keylock_advance(double position, std::size_t produced, float speed, double n_step,
                              double track_frames) {
  return std::min(position + static_cast<double>(produced) * speed * n_step, track_frames);
}

// The stretcher's pitch factor: the master pitch, and the deck's own rate unless key lock holds
// the pitch; 1 when not finite, else held to 0.2..5.
double deck_transpose(float rate, float nudge, bool keylock, float master_pitch);

// The stretcher's playback rate for a speed: 0.05..2.1, 1 when not finite.
double stretch_rate(float speed);

// Where the key lock path reads from when it starts at `position`: moved back by the stretcher's
// input latency, with silence (pre-roll) for the part that lies before the track's start.
struct KeylockEntry {
  double read_position = 0.0;
  std::uint64_t pre_roll = 0;
};
KeylockEntry keylock_entry(double position, std::size_t input_latency, double n_step);

// The reader state that the stretcher's start-up consumes, and the buffers it works in.
struct StartupFeed {
  const DecodedTrack* track = nullptr;
  double& read_position;
  std::uint64_t& pre_roll;
  double& input_fraction;
  std::span<float> input_scratch;
  std::span<float> output_scratch;
  std::size_t input_latency = 0;
  std::size_t output_latency = 0;
};

// Seeks `stretcher` with the input just before the read position and runs it past its start-up
// delay at playback rate `j`, discarding that output. Returns false when the track ends during
// the start-up (the stretcher has then been flushed).
bool prime_stretcher(TimeStretch& stretcher, StartupFeed feed, double j, double n_step);

// Switches the deck onto the key lock path at the start of a block: the read position moves back
// by the stretcher's input latency (silence stands in for what lies before the track's start).
void engage_keylock_path(Deck& deck, double n_step);

// Reads one block of `count` frames through the stretcher into `out`; returns the frames of
// audio produced (fewer than `count` only at the end of the track). `turns`: see render_deck.
std::size_t keylock_read(Deck& deck, float* out, std::size_t count, float speed, double n_step,
                         StretchTurns* turns = nullptr);

}  // namespace orv::dj
