/*
 * Turns deck commands into state changes and renders the deck block by block. Commands edit the
 * Deck, a waiting relative seek lands once the play position matches, and render_deck then reads
 * the track through the cubic reader or the key lock path before EQ, effects and gains.
 * path_engaged decides which of the two positions counts, so code that leaves the path has to set
 * read_position and reset the stretcher state together. References the deck gives up go to the
 * release ring.
 */
#include "dj/engine/deck.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "dj/engine/keylock.hpp"
#include "dj/engine/primed_start.hpp"
#include "dj/engine/resample.hpp"

namespace orv::dj {

namespace {

// Merges several lambdas into one visitor, so std::visit calls the one whose parameter fits the
// held command; a command type without a lambda fails to compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// An empty deck gives 0, so seek_by tests the rate before dividing by it.
double track_rate(const Deck& d) {
  return d.track ? static_cast<double>(d.track->sample_rate) : 0.0;
}

// Forgets what the stretcher was fed, so old audio cannot run into the next start. It leaves
// path_engaged and both positions alone; its callers clear path_engaged first.
void reset_path(Deck& d) {
  d.stretcher->reset();
  d.input_fraction = 0.0;
  d.primed = false;
  d.input_ended = false;
}

// A primed start fits only the seek it came with.
void drop_primed_start(Deck& d, ReleaseProducer& release) {
  if (d.primed_start) release_to_ring(release, std::move(d.primed_start));
  d.primed_start.reset();
}

// Needs a loaded track. It always falls back to the plain reader; when key lock is wanted,
// render_deck engages the path again from the new read_position.
void seek_to(Deck& d, double secs) {
  d.read_position = seek_target_frames(*d.track, secs);
  d.path_engaged = false;
  reset_path(d);
  if (d.state == DeckState::Playing) {
    // Starting from silence and ramping up hides the jump in the waveform, which would otherwise
    // click.
    d.play_gain = 0.0f;
    d.play_gain_target = 1.0f;
  } else if (d.state == DeckState::Pausing) {
    // The audio that was fading out is gone after the jump, so the pause completes at once; the
    // gain left over runs down in render_deck's idle branch.
    d.state = DeckState::Paused;
    d.play_gain_target = 0.0f;
  }
}

// The position arithmetic of a relative seek, wherever it lands.
void seek_by(Deck& d, double offset) {
  const double rate = track_rate(d);
  // Read before seek_to clears path_engaged, which would switch to the wrong position. At 48000
  // Hz, frame 96000 is 2 s, so an offset of -3 asks for -1 s and is clamped to 0.
  const double now = rate > 0.0 ? deck_position_frames(d) / rate : 0.0;
  seek_to(d, offset + now);
}

// Empties the waiting slot first, then seeks. The primed start is kept only when the caller says
// that the deck stands where it was primed for; otherwise it goes to the release ring and the seek
// lands as a plain one.
void land_seek_by(Deck& d, ReleaseProducer& release, bool primed) {
  Deck::PendingSeekBy pending = std::move(d.seek_by);
  d.seek_by = {};
  if (!d.track) {
    release_to_ring(release, std::move(pending.start));
    return;
  }
  drop_primed_start(d, release);
  seek_by(d, pending.offset);
  if (primed) {
    d.primed_start = std::move(pending.start);
  } else if (pending.start) {
    release_to_ring(release, std::move(pending.start));
  }
}

// Commands that change nothing a relative seek reads or resets: a waiting one may land after them.
bool leaves_seek_by_waiting(const DeckCommand& c) {
  return std::holds_alternative<cmd::SetFader>(c) || std::holds_alternative<cmd::SetEq>(c) ||
         std::holds_alternative<cmd::SetEqKill>(c) || std::holds_alternative<cmd::SetFx>(c) ||
         std::holds_alternative<cmd::UpdateAnalysis>(c);
}

// Whether the key lock path's input could reach the track's end within the next `frames`.
bool input_may_run_out(const Deck& d, std::size_t frames) {
  // At a stretch rate of 1, 512 frames of a 44100 Hz track on a 48000 Hz output need (512 + 4) *
  // 0.91875, about 474 track frames. The negated comparison makes a NaN count as running out.
  const double n_step = track_rate(d) / static_cast<double>(d.output_rate == 0 ? 1 : d.output_rate);
  const double j = stretch_rate(deck_speed(d.rate, d.nudge, d.master_rate));
  const double reads = (static_cast<double>(frames) * j + 4.0) * n_step;
  return !(d.read_position + reads < static_cast<double>(d.track->frames()));
}

// Does nothing on an empty deck or one already playing. A deck still fading out turns round from
// its current gain instead of starting again at 0.
void play(Deck& d) {
  if (d.state == DeckState::Stopped || d.state == DeckState::Pausing ||
      d.state == DeckState::Paused) {
    d.state = DeckState::Playing;
    d.play_gain_target = 1.0f;
  }
}

// Called once per output frame. The min and max stop the ramp exactly on the target, which
// render_deck relies on when it compares the two for equality to end a pause.
void advance_play_gain(Deck& d) {
  if (d.play_gain < d.play_gain_target) {
    d.play_gain = std::min(d.play_gain + d.play_gain_step, d.play_gain_target);
  } else if (d.play_gain > d.play_gain_target) {
    d.play_gain = std::max(d.play_gain - d.play_gain_step, d.play_gain_target);
  }
}

}  // namespace

Deck::Deck(std::uint32_t rate, StretchEngine engine)
    : output_rate(rate),
      stretcher(std::make_unique<TimeStretch>(rate, engine)),
      eq(rate),
      fx(rate) {
  const double r = rate == 0 ? 1.0 : static_cast<double>(rate);
  // A full fade takes 3 ms: at 48000 Hz the step is 1/144. The lower bound of one frame keeps the
  // step from exceeding 1.
  play_gain_step = static_cast<float>(1.0 / std::max(0.003 * r, 1.0));
  fader = {1.0f, 1.0f, one_pole_coef(0.008, rate)};
  peak_decay = peak_decay_coef(rate);
  ms_coef = one_pole_coef(0.05, rate);
  // Matches the initial value of Deck::transpose, so render_deck has to call set_transpose only
  // when the value changes.
  stretcher->set_transpose(1.0);
  input_latency = stretcher->input_latency();
  output_latency = stretcher->output_latency();
  // Two samples per stereo frame; the minimum sizes keep both buffers non-empty even when a
  // latency is 0.
  input_scratch.assign(2 * std::max<std::size_t>(input_latency, 8603), 0.0f);
  output_scratch.assign(2 * std::max<std::size_t>(output_latency, 1), 0.0f);
}

double seek_target_frames(const DecodedTrack& track, double secs) {
  const double rate = static_cast<double>(track.sample_rate);
  const double duration = rate > 0.0 ? static_cast<double>(track.frames()) / rate : 0.0;
  // A NaN skips the clamp and becomes 0 in the final test. On a 10 s track at 44100 Hz, 12 s is
  // clamped to 10 s and gives frame 441000, the end.
  if (!std::isnan(secs)) secs = std::clamp(secs, 0.0, duration);
  const double pos = secs * rate;
  return (std::isfinite(pos) && pos > 0.0) ? pos : 0.0;
}

double deck_position_frames(const Deck& d) {
  return d.path_engaged ? d.keylock_position : d.read_position;
}

void release_to_ring(ReleaseProducer& release, ReleasedRef ref) {
  if (std::holds_alternative<std::monostate>(ref)) return;
  release.push(ref);  // when full, `ref` still holds the reference and drops it here
}

void release_spent_start(Deck& d, ReleaseProducer& release) {
  if (d.spent_start) release_to_ring(release, std::move(d.spent_start));
  d.spent_start.reset();
}

void land_due_seek_by(Deck& d, std::size_t frames, ReleaseProducer& release) {
  if (!d.seek_by.waiting) return;
  const double now = deck_position_frames(d);
  const bool steady =
      d.track && d.state == DeckState::Playing && d.path_engaged && d.primed && !d.input_ended;
  // Each callback spent waiting uses up one wait: with waits = 2 the seek may sit out two
  // callbacks and has to land in the third, wherever the deck is by then.
  if (steady && now < d.seek_by.landing && d.seek_by.waits > 0 && !input_may_run_out(d, frames)) {
    --d.seek_by.waits;
    return;
  }
  // The comparison is exact on purpose: a start primed for one position does not fit a
  // neighbouring one, so any difference lands the seek without it.
  land_seek_by(d, release, steady && now == d.seek_by.landing);
}

void settle_seek_by(Deck& d, ReleaseProducer& release) {
  if (d.seek_by.waiting) land_seek_by(d, release, false);
}

void apply_deck_command(Deck& d, DeckCommand&& command, ReleaseProducer& release) {
  release_spent_start(d, release);
  // Keeps commands in the order they were sent: with a seek of +10 s waiting, a Pause first makes
  // the seek land and then starts the fade. Waiting past it would let the seek act on a deck in
  // another state.
  if (!leaves_seek_by_waiting(command)) settle_seek_by(d, release);
  std::visit(Overloaded{
                 [&](cmd::Load& c) {
                   drop_primed_start(d, release);
                   // Moving the old references out first means that the assignments below have
                   // nothing left to free on the audio thread.
                   if (d.track) release_to_ring(release, std::move(d.track));
                   if (d.info) release_to_ring(release, std::move(d.info));
                   d.track = std::move(c.track);
                   d.info = std::move(c.info);
                   d.read_position = 0.0;
                   d.keylock_position = 0.0;
                   d.play_gain = d.play_gain_target = 0.0f;
                   d.path_engaged = false;
                   // A Load without a track behaves like an Unload. Rate, nudge, key lock, fader,
                   // EQ and effects carry over to the new track.
                   d.state = d.track ? DeckState::Stopped : DeckState::Empty;
                   reset_path(d);
                 },
                 [&](cmd::UpdateAnalysis& c) {
                   // An analysis that arrives after its track was replaced fails this match and
                   // goes to the ring unused.
                   if (d.track && c.info && d.track->path == c.info->source_key) {
                     if (d.info) release_to_ring(release, std::move(d.info));
                     d.info = std::move(c.info);
                   } else if (c.info) {
                     release_to_ring(release, std::move(c.info));
                   }
                 },
                 [&](cmd::Unload&) {
                   drop_primed_start(d, release);
                   if (d.track) release_to_ring(release, std::move(d.track));
                   if (d.info) release_to_ring(release, std::move(d.info));
                   d.track.reset();
                   d.info.reset();
                   d.read_position = 0.0;
                   d.keylock_position = 0.0;
                   d.play_gain = d.play_gain_target = 0.0f;
                   d.path_engaged = false;
                   d.state = DeckState::Empty;
                   reset_path(d);
                 },
                 [&](cmd::Play&) { play(d); },
                 [&](cmd::PrimedPlay& c) {
                   // The start is the deck's next one only while the path is not engaged; the
                   // deck takes it only if it fits that start exactly.
                   if (d.track && !d.path_engaged) {
                     drop_primed_start(d, release);
                     d.primed_start = std::move(c.start);
                   } else if (c.start) {
                     release_to_ring(release, std::move(c.start));
                   }
                   play(d);
                 },
                 [&](cmd::Pause&) {
                   // Only starts the fade; render_deck keeps playing the deck and sets Paused once
                   // the gain has reached 0.
                   if (d.state == DeckState::Playing) {
                     d.state = DeckState::Pausing;
                     d.play_gain_target = 0.0f;
                   }
                 },
                 [&](cmd::Seek& c) {
                   if (!d.track) return;
                   drop_primed_start(d, release);
                   seek_to(d, c.position);
                 },
                 [&](cmd::PrimedSeek& c) {
                   if (!d.track) {
                     release_to_ring(release, std::move(c.start));
                     return;
                   }
                   drop_primed_start(d, release);
                   seek_to(d, c.position);
                   d.primed_start = std::move(c.start);
                 },
                 [&](cmd::SeekBy& c) {
                   if (!d.track) return;
                   drop_primed_start(d, release);
                   seek_by(d, c.offset);
                 },
                 [&](cmd::PrimedSeekBy& c) {
                   if (!d.track) {
                     release_to_ring(release, std::move(c.start));
                     return;
                   }
                   // Cannot overwrite a seek still waiting, because settle_seek_by above has
                   // landed it before this handler runs.
                   d.seek_by = {true, c.offset, c.landing, c.waits, std::move(c.start)};
                 },
                 [&](cmd::SetRate& c) {
                   // A NaN rate would silence the deck for good; it is ignored like a missing
                   // track.
                   if (d.track && !std::isnan(c.rate)) d.rate = std::clamp(c.rate, 0.5f, 2.0f);
                 },
                 [&](cmd::Nudge& c) {
                   if (!d.track || std::isnan(c.offset)) return;
                   d.nudge = std::clamp(c.offset, -0.1f, 0.1f);
                   d.nudge_active = true;
                 },
                 [&](cmd::NudgeRelease&) {
                   d.nudge = 0.0f;
                   d.nudge_active = false;
                 },
                 [&](cmd::SetFader& c) {
                   if (!std::isnan(c.gain)) d.fader.target = std::clamp(c.gain, 0.0f, 1.0f);
                 },
                 [&](cmd::SetEq& c) { d.eq.set_gain_db(c.band, c.gain_db); },
                 [&](cmd::SetEqKill& c) { d.eq.set_kill(c.band, c.on); },
                 [&](cmd::SetKeylock& c) {
                   d.keylock = c.on;
                   // Leaves the path only when master tempo and pitch are neutral, since those
                   // need the stretcher even without key lock. Switching key lock on changes
                   // nothing here; render_deck engages the path on its next block.
                   if (!c.on && d.path_engaged && d.master_rate == 1.0f && d.master_pitch == 0.0f) {
                     // The plain reader continues from the audible position, so playback neither
                     // skips nor repeats; a position that is not finite becomes 0.
                     const double p = d.keylock_position;
                     d.read_position = std::isfinite(p) ? std::max(p, 0.0) : 0.0;
                     d.path_engaged = false;
                     reset_path(d);
                     if (d.state == DeckState::Playing) {
                       d.play_gain = 0.0f;
                       d.play_gain_target = 1.0f;
                     }
                   }
                 },
                 [&](cmd::SetFx& c) { d.fx.set_params(c.params); },
             },
             command);
}

void render_deck(Deck& d, float* main, std::size_t count, float* cue, StretchTurns* turns) {
  // Cleared first, so frames past the track's end stay silent when the reader delivers fewer than
  // count.
  std::fill_n(main, 2 * count, 0.0f);
  if (cue) std::fill_n(cue, 2 * count, 0.0f);

  if (d.state != DeckState::Playing && d.state != DeckState::Pausing) {
    // Gain and fader keep moving while the deck is silent, so a fader change has settled by the
    // next start, and the meter falls back on zeros.
    for (std::size_t i = 0; i < count; ++i) {
      advance_play_gain(d);
      d.fader.step();
    }
    d.meter.feed(main, count, d.peak_decay, d.ms_coef);
    return;
  }

  const float speed = deck_speed(d.rate, d.nudge, d.master_rate);
  const double n_step = track_rate(d) / static_cast<double>(d.output_rate == 0 ? 1 : d.output_rate);

  // Only switches the path on. Once engaged it stays so, even if the speed returns to 1, until a
  // seek, a load or unload, key lock off or the track's end.
  if (!d.path_engaged && keylock_path_needed(d.keylock, speed, d.master_rate, d.master_pitch)) {
    engage_keylock_path(d, n_step);
  }

  const double t = deck_transpose(d.rate, d.nudge, d.keylock, d.master_pitch);
  if (t != d.transpose) {
    d.transpose = t;
    d.stretcher->set_transpose(t);
  }

  std::size_t e = 0;
  if (!d.path_engaged) {
    if (d.track) {
      // Track frames per output frame: a 44100 Hz track on a 48000 Hz output at speed 1.1 steps by
      // 0.91875 * 1.1, about 1.01.
      e = resample_cubic(d.read_position, d.track->samples, n_step * speed,
                         std::span<float>(main, 2 * count), count);
    }
  } else {
    e = keylock_read(d, main, count, speed, n_step, turns);
  }

  d.eq.process(main, e);
  // Beat length in seconds as heard, 0.5 without a grid. An interval of 0.5 s at speed 1.25 gives
  // 0.4 s; the floor of 0.05 keeps a speed near 0 from blowing it up.
  double beat = 0.5;
  if (d.info) {
    if (const std::optional<double>& interval = d.info->beat_interval_secs)
      beat = *interval / std::max(static_cast<double>(speed), 0.05);
  }
  d.fx.process(main, e, beat);

  for (std::size_t i = 0; i < count; ++i) {
    advance_play_gain(d);
    const float fader = d.fader.step();
    const float g = d.play_gain;
    for (int ch = 0; ch < 2; ++ch) {
      const float s = main[2 * i + ch] * g;
      // The cue tap sits after the play fade but before the fader, so a deck can be heard in the
      // cue while its fader is down.
      if (cue) cue[2 * i + ch] = s;
      main[2 * i + ch] = s * fader;
    }
  }

  // A short read means that the track has ended. The position is pinned to the last frame count
  // and the gain dropped to 0, so a later Play fades in from silence.
  if (e < count) {
    d.state = DeckState::Stopped;
    d.read_position = d.track ? static_cast<double>(d.track->frames()) : 0.0;
    d.path_engaged = false;
    reset_path(d);
    d.play_gain = d.play_gain_target = 0.0f;
  } else if (d.state == DeckState::Pausing && d.play_gain == d.play_gain_target) {
    // The fade can finish mid-block while reading goes on to the block's end, so a resumed deck
    // continues from there.
    d.state = DeckState::Paused;
  }

  // Fed after the loop above, so the meter shows the level behind the fader.
  d.meter.feed(main, count, d.peak_decay, d.ms_coef);
}

}  // namespace orv::dj
