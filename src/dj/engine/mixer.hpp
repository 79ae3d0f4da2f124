#pragma once
// The render callback of the main DJ output: applies pending commands, renders both decks, mixes
// them through the crossfader and master gain, adds the interface's audio, limits and meters the
// master bus, builds the headphone cue bus for the cue device and publishes a snapshot.
//
// `EngineState` belongs to the main stream's callback for the stream's whole life; everything it
// touches is allocated before the stream starts.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "dj/engine/commands.hpp"
#include "dj/engine/deck.hpp"
#include "dj/engine/snapshot.hpp"
#include "dj/engine/spsc_ring.hpp"
#include "dj/engine/triple_buffer.hpp"

namespace orv::dj {

inline constexpr std::size_t kCommandRingSize = 256;
inline constexpr std::size_t kReleaseRingSize = 512;
inline constexpr std::size_t kAuxRingSamples = 65536;
inline constexpr std::size_t kCueRingSamples = 16384;
inline constexpr std::size_t kChunkSamples = 2 * kMaxChunkFrames;
// -1 dBFS, the main limiter's ceiling.
inline constexpr float kLimiterCeiling = 0.8912509f;

using CommandProducer = SpscRingProducer<EngineCommand>;
using CommandConsumer = SpscRingConsumer<EngineCommand>;
using SnapshotWriter = TripleBufferWriter<EngineSnapshot>;
using SnapshotReader = TripleBufferReader<EngineSnapshot>;

// Interface audio queued for one bus; playback starts once 4096 samples are queued.
struct AuxInput {
  SpscRingConsumer<float> ring;
  bool started = false;
};

// The cue device's side of the cue bus.
struct CueOutput {
  SpscRingProducer<float> ring;
  SharedText device_name;
  std::shared_ptr<std::atomic<bool>> alive;
  std::uint32_t sample_rate = 0;
};

// Instant attack, 50 ms recovery towards unity.
struct Limiter {
  float gain = 1.0f;
  float recovery = 1.0f;
  float block_gain = 1.0f;

  void process(float* interleaved, std::size_t frames, float ceiling);
};

// A monotonic clock in nanoseconds; the callback times itself with it.
using BlockClock = std::int64_t (*)();
std::int64_t monotonic_clock_ns();

struct EngineState {
  EngineState(std::uint32_t sample_rate, CommandConsumer commands, ReleaseProducer release,
              StretchEngine engine = StretchEngine::Standard);

  Deck& deck(std::size_t i) { return i == 0 ? deck_a : deck_b; }
  const Deck& deck(std::size_t i) const { return i == 0 ? deck_a : deck_b; }

  Deck deck_a;
  Deck deck_b;
  StretchTurns stretch_turns;  // the two decks' stretchers take turns with their steps
  std::vector<float> deck_a_buffer;
  std::vector<float> deck_b_buffer;
  std::vector<float> deck_a_cue_tap;  // empty until a cue output is attached
  std::vector<float> deck_b_cue_tap;
  std::vector<float> cue_bus;
  std::vector<float> cue_aux_buffer;
  std::optional<AuxInput> aux_main;
  std::optional<AuxInput> aux_cue;

  StereoMeter master_meter;
  float peak_decay;
  float ms_coef;
  SharedText output_device_name;

  std::optional<CueOutput> cue_output;
  SharedText cue_error;
  SharedText cue_device_name;
  Smoother cue_send[2];
  Smoother crossfader;
  Smoother master_gain;
  float master_rate = 1.0f;
  float master_pitch = 0.0f;
  Limiter main_limiter;
  std::uint32_t sample_rate;
  std::size_t block_frames = 0;  // of the callback being rendered
  Smoother cue_blend;
  float cue_blend_set = 0.0f;
  Limiter cue_limiter;
  bool cue_enabled[2] = {false, false};
  bool cue_configured = false;
  CrossfaderCurve curve = CrossfaderCurve::ConstantPower;

  CommandConsumer commands;
  ReleaseProducer release;
  std::optional<SnapshotWriter> snapshot_writer;

  // Callbacks that rendered sound (a deck playing or fading out, or interface audio) and took
  // longer than the audio they rendered: each one is a drop-out on the device, unless its buffer
  // hid it. A late callback of silence is not heard, so it is not counted.
  BlockClock block_clock = &monotonic_clock_ns;
  std::uint64_t overrun_blocks = 0;
  StretchEngine keylock_engine;
};

// Installs the cue device's end of the cue bus and its working buffers (before the stream runs).
void attach_cue_output(EngineState& state, CueOutput cue);

// Fills the device buffer (interleaved stereo, `samples` values) completely. Never fails.
void render_engine_block(EngineState& state, float* buffer, std::size_t samples);

// Adds up to `frames` frames of queued interface audio onto `buffer`; answers how many it added.
std::size_t mix_aux_input(AuxInput& aux, float* buffer, std::size_t frames);

void build_engine_snapshot(const EngineState& state, EngineSnapshot& out);
EngineSnapshot build_engine_snapshot(const EngineState& state);
DeckSnapshot build_deck_snapshot(const Deck& deck);

// Crossfader gains (deck A, deck B) for a position 0..1.
std::pair<float, float> crossfader_gains(CrossfaderCurve curve, float x);

}  // namespace orv::dj
