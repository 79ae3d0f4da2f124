#pragma once
// Key lock starts primed away from the audio thread.
//
// When a deck on the key lock path seeks, its stretcher is reset and must be fed its start-up
// input (seeded with the history before the new position and run past its start delay) before
// the first block can play: most of a callback's budget if it happened there. The host does that
// work on a stretcher of its own and posts it with the seek (`cmd::PrimedSeek`). The deck swaps
// it in at its next start only when it was primed for exactly that start (the same track, read
// position, pre-roll, rate and pitch), and primes its own stretcher otherwise, so what is heard
// is the same either way; the swapped-out stretcher leaves through the release ring.
//
// `StartPrimer` follows the commands posted to the engine far enough to know how each deck will
// start after a seek: the loaded track, rate, nudge, key lock and the master transform.
//
// A deck that starts playing from where it stands still (loaded, or seeked while stopped) with key
// lock at a changed speed, or under a master tempo or pitch, engages the key lock path in its
// first block and would prime there: the host primes that start too and posts it with the play
// (`cmd::PrimedPlay`). The host knows where such a deck stands from the commands alone (a load
// puts it at the start, a seek while stopped where the seek goes), never from a snapshot that
// may be older than the load.
//
// A relative seek (`SeekBy`, as beat sync sends it) lands where the deck is when it lands, which
// the host cannot know for the next block. But a deck playing steadily through the key lock path
// moves by the same steps every callback, so from the last snapshot the host works out where the
// deck will stand at the start of a callback a little later (`kSeekByLeadSecs`), primes the start
// a `SeekBy` applied there would make, and posts it as a `cmd::PrimedSeekBy` that waits for that
// callback. If the deck is not there then, the seek lands unprimed (deck.hpp).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "dj/engine/commands.hpp"
#include "dj/engine/snapshot.hpp"
#include "dj/engine/time_stretch.hpp"

namespace orv::dj {

struct PrimedStart {
  TrackRef track;  // keeps the samples alive while the start waits for the deck
  std::unique_ptr<TimeStretch> stretcher;

  // The start it was primed for.
  double n_step = 0.0;         // track rate / output rate
  double read_position = 0.0;  // where the key lock path starts reading
  std::uint64_t pre_roll = 0;  // silence before the track's first frame
  double rate = 1.0;           // the stretcher's playback rate
  double transpose = 1.0;      // the stretcher's pitch factor

  // The reader once primed.
  double primed_read_position = 0.0;
  std::uint64_t primed_pre_roll = 0;
  double primed_input_fraction = 0.0;
  bool running = true;  // false: the track ended during the start-up
};

// What decides how a deck starts through the stretcher, as the deck holds it.
struct DeckStartSettings {
  TrackRef track;
  float rate = 1.0f;
  float nudge = 0.0f;
  bool keylock = false;
  float master_rate = 1.0f;
  float master_pitch = 0.0f;
  StretchEngine engine = StretchEngine::Standard;  // the engine's decks'
};

// Primes the start a deck with `settings` makes after a seek to `secs` at `output_rate`: null
// when it would not play that start through the stretcher (no track, no key lock path, or the
// path's straight read at unchanged speed and pitch). Allocates; never call it on the audio
// thread.
PrimedStartRef prime_start(const DeckStartSettings& settings, double secs,
                           std::uint32_t output_rate);

// How far ahead of the last snapshot a relative seek is primed to land: the priming's time and a
// snapshot a callback old, with room to spare.
inline constexpr double kSeekByLeadSecs = 0.02;

// Where a deck playing through the key lock path at `speed` stands, from `position` (track
// frames), after `callbacks` callbacks of `frames` frames each: the deck's own steps.
double steady_keylock_position(double position, std::size_t callbacks, std::size_t frames,
                               float speed, double n_step, double track_frames);

// The host's copy of what each deck's start depends on, kept from the commands posted in ring
// order. A copy that is off (a post racing with a seek being primed) only costs a start that the
// deck does not take.
class StartPrimer {
 public:
  // Primes with the stretch engine the engine's decks were built with.
  explicit StartPrimer(StretchEngine engine = StretchEngine::Standard) {
    for (auto& d : decks_) d.engine = engine;
  }

  // Notes a command that went into the ring.
  void observe(const EngineCommand& command);

  // For a `Seek` to a deck: the settings and target to prime the start with.
  struct Plan {
    std::uint64_t deck = 0;
    double secs = 0.0;
    DeckStartSettings settings;
  };
  std::optional<Plan> plan(const EngineCommand& command) const;

  // For a `Play` to a deck that stands still where the posted commands put it: the settings and
  // position to prime its start with.
  std::optional<Plan> plan_play(const EngineCommand& command) const;

  // For a `SeekBy` to a deck that `latest` (the freshest snapshot) shows playing: where to land it
  // and the settings to prime its start with. Null when the deck would not play it through the
  // stretcher or its track could end before the landing.
  struct SeekByPlan {
    std::uint64_t deck = 0;
    double offset = 0.0;
    double landing = 0.0;         // track frames
    std::uint32_t callbacks = 0;  // from the snapshot to the landing
    DeckStartSettings settings;
  };
  std::optional<SeekByPlan> plan_seek_by(const EngineCommand& command,
                                         const EngineSnapshot& latest) const;

 private:
  DeckStartSettings decks_[2];
  // Where each deck stands still (seconds), as far as the posted commands tell; none once it may
  // have moved.
  std::optional<double> still_at_[2];
};

// Primes the start of `plan` and replaces its `Seek` command with a `PrimedSeek` carrying it.
// Returns false, leaving the command alone, when the deck would not start through the stretcher.
bool attach_primed_start(const StartPrimer::Plan& plan, std::uint32_t output_rate,
                         EngineCommand& command);

// Primes the start of a `Play` as `plan` says and replaces the command with a `PrimedPlay`
// carrying it. Returns false, leaving the command alone, when the deck would not start through the
// stretcher.
bool attach_primed_play(const StartPrimer::Plan& plan, std::uint32_t output_rate,
                        EngineCommand& command);

// Primes the start a `SeekBy` landing as `plan` says makes and replaces the command with a
// `PrimedSeekBy` carrying it. Returns false, leaving the command alone, when there is none.
bool attach_primed_seek_by(const StartPrimer::SeekByPlan& plan, std::uint32_t output_rate,
                           EngineCommand& command);

}  // namespace orv::dj
