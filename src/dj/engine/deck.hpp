#pragma once
// One deck: plays a decoded track from memory on the audio thread, at a variable rate through
// the cubic reader, or with key lock (or a master tempo/pitch change) through the time stretcher;
// then EQ, effects, the play/pause fade, the channel fader, a pre-fader cue tap and meters.
//
// Decks belong to the render callback and are touched only on the audio thread. Tracks and track
// records they let go of leave through the release ring, so their memory is freed elsewhere.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "dj/engine/commands.hpp"
#include "dj/engine/dsp.hpp"
#include "dj/engine/effects.hpp"
#include "dj/engine/eq.hpp"
#include "dj/engine/spsc_ring.hpp"
#include "dj/engine/time_stretch.hpp"

namespace orv::dj {

enum class DeckState : std::uint8_t { Empty, Stopped, Playing, Pausing, Paused };

using ReleaseProducer = SpscRingProducer<ReleasedRef>;
using ReleaseConsumer = SpscRingConsumer<ReleasedRef>;

// The most frames a deck renders per call (the mixer works in chunks of this size).
inline constexpr std::size_t kMaxChunkFrames = 4096;

struct Deck {
  explicit Deck(std::uint32_t output_rate, StretchEngine engine = StretchEngine::Standard);

  std::uint32_t output_rate;
  TrackRef track;
  InfoRef info;
  DeckState state = DeckState::Empty;

  double read_position = 0.0;     // in the track's frames
  double keylock_position = 0.0;  // audible position while the key lock path is engaged
  std::uint64_t pre_roll = 0;     // silence still to feed the stretcher before the first frame
  bool path_engaged = false;
  bool keylock = false;

  float rate = 1.0f;
  float nudge = 0.0f;
  bool nudge_active = false;
  float master_rate = 1.0f;
  float master_pitch = 0.0f;

  float play_gain = 0.0f;
  float play_gain_target = 0.0f;
  float play_gain_step;
  Smoother fader;

  StereoMeter meter;
  float peak_decay;
  float ms_coef;

  std::unique_ptr<TimeStretch> stretcher;
  std::vector<float> input_scratch;
  std::vector<float> output_scratch;
  double transpose = 1.0;
  double input_fraction = 0.0;
  std::size_t input_latency;
  std::size_t output_latency;
  bool primed = false;
  bool input_ended = false;

  ThreeBandEq eq;
  EffectChain fx;

  PrimedStartRef primed_start;  // primed by the host for the start after the last seek
  PrimedStartRef spent_start;   // taken or outdated, waiting for the release ring

  // A primed relative seek waiting for the block it was primed for (cmd::PrimedSeekBy).
  struct PendingSeekBy {
    bool waiting = false;
    double offset = 0.0;      // seconds
    double landing = 0.0;     // track frames
    std::uint32_t waits = 0;  // callbacks it may still wait
    PrimedStartRef start;
  };
  PendingSeekBy seek_by;
};

// Where a seek to `secs` puts the read position, in the track's frames (clamped to the track).
double seek_target_frames(const DecodedTrack& track, double secs);

// The play position in the track's frames: the key lock position while that path is engaged.
double deck_position_frames(const Deck& deck);

// Applies one command. Only the render callback calls this, while it drains the command ring.
void apply_deck_command(Deck& deck, DeckCommand&& command, ReleaseProducer& release);

// At the start of a callback of `frames` frames, after its commands: lands a waiting primed
// relative seek, with its primed start when the deck stands where it was primed for, without it
// when steady play will not bring the deck there (it is no longer playing through the key lock
// path, has passed the landing or cannot reach it in the callbacks left, or its track could end
// in this callback); else it keeps waiting.
void land_due_seek_by(Deck& deck, std::size_t frames, ReleaseProducer& release);

// Lands a waiting primed relative seek now, without its primed start: called before anything that
// changes how the deck plays.
void settle_seek_by(Deck& deck, ReleaseProducer& release);

// Renders `count` frames (at most kMaxChunkFrames) into `main` and, when given, the pre-fader
// signal into `cue`. Both hold at least 2 * count samples. Decks rendered in the same blocks pass
// the same `turns`, so that their stretchers take turns with their steps.
void render_deck(Deck& deck, float* main, std::size_t count, float* cue,
                 StretchTurns* turns = nullptr);

// Hands a reference to the release ring; when the ring is full it is dropped right here.
void release_to_ring(ReleaseProducer& release, ReleasedRef ref);

// Hands a primed start the deck is done with to the release ring (the render callback calls this
// after every block).
void release_spent_start(Deck& deck, ReleaseProducer& release);

}  // namespace orv::dj
