/*
 * Renders one block of the engine's audio: it applies the queued commands, lands due seeks,
 * renders the block in chunks, and publishes a snapshot of the state. In each chunk the two decks
 * are crossfaded, scaled by the master gain, joined by the main aux input, limited and metered.
 * The cue bus comes last, because it blends the deck taps and its own aux input with the finished
 * main output. Commands set smoother targets that the chunks then approach frame by frame, and
 * references to tracks and records leave through the release ring so that this thread need not
 * free them.
 */
#include "dj/engine/mixer.hpp"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace orv::dj {

namespace {

constexpr float kHalfPi = std::numbers::pi_v<float> / 2.0f;
// Both limits count interleaved samples, so 4096 means 2048 stereo frames. An aux input must hold
// that much before it starts or restarts; beyond the second limit its backlog is cut.
constexpr std::size_t kAuxStartSamples = 4096;
constexpr std::size_t kAuxBehindSamples = 16385;

// Gathers the call operators of several lambdas into one object, so std::visit picks the handler
// by the command's type, and an alternative without a handler fails to compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Flush-to-zero for the callback's duration: denormal arithmetic would cost the audio thread
// dearly when signals fade out. The caller's floating-point mode is restored afterwards.
class ScopedNoDenormals {
 public:
#if defined(__SSE__)
  ScopedNoDenormals() : saved_(_mm_getcsr()) {
    // 0x8000 flushes denormal results to zero and 0x0040 reads denormal inputs as zero. The
    // register belongs to the thread, so other threads keep their mode. Without SSE the class is
    // empty and changes nothing.
    _mm_setcsr(saved_ | 0x8040);
  }
  ~ScopedNoDenormals() {
    _mm_setcsr(saved_);
  }

 private:
  unsigned saved_;
#endif
};

// Moves out each reference held by a command that no deck will take. A new command type that
// carries a reference needs its own branch here; other types fall through untouched.
void release_command_refs(DeckCommand& c, ReleaseProducer& release) {
  if (auto* load = std::get_if<cmd::Load>(&c)) {
    if (load->track) release_to_ring(release, std::move(load->track));
    if (load->info) release_to_ring(release, std::move(load->info));
  } else if (auto* update = std::get_if<cmd::UpdateAnalysis>(&c)) {
    if (update->info) release_to_ring(release, std::move(update->info));
  } else if (auto* seek = std::get_if<cmd::PrimedSeek>(&c)) {
    if (seek->start) release_to_ring(release, std::move(seek->start));
  } else if (auto* by = std::get_if<cmd::PrimedSeekBy>(&c)) {
    if (by->start) release_to_ring(release, std::move(by->start));
  } else if (auto* play = std::get_if<cmd::PrimedPlay>(&c)) {
    if (play->start) release_to_ring(release, std::move(play->start));
  }
}

void apply_command(EngineState& s, EngineCommand& command) {
  std::visit(Overloaded{
                 [&](cmd::ToDeck& c) {
                   if (c.deck < 2) {
                     apply_deck_command(s.deck(c.deck), std::move(c.command), s.release);
                   } else {
                     // Keep the audio thread from freeing a whole track.
                     release_command_refs(c.command, s.release);
                   }
                 },
                 [&](cmd::SetCrossfader& c) {
                   // NaN has to be tested first because std::clamp passes it through, and a NaN
                   // target would spread into the smoothed value and from there into the mix.
                   if (!std::isnan(c.value)) s.crossfader.target = std::clamp(c.value, 0.0f, 1.0f);
                 },
                 [&](cmd::SetCrossfaderCurve& c) { s.curve = c.curve; },
                 [&](cmd::SetMasterGain& c) {
                   if (!std::isnan(c.gain)) s.master_gain.target = std::clamp(c.gain, 0.0f, 1.5f);
                 },
                 [&](cmd::SetMasterTransform& c) {
                   // One bad value drops the whole command, so rate and pitch change together or
                   // not at all.
                   if (!std::isfinite(c.rate) || !std::isfinite(c.pitch)) return;
                   s.master_rate = std::clamp(c.rate, 0.5f, 2.0f);
                   s.master_pitch = std::clamp(c.pitch, -12.0f, 12.0f);
                   for (Deck* d : {&s.deck_a, &s.deck_b}) {
                     // Runs before the new values are stored, so a pending seek is settled while
                     // the deck still has its old master rate and pitch.
                     settle_seek_by(*d, s.release);
                     d->master_rate = s.master_rate;
                     d->master_pitch = s.master_pitch;
                   }
                 },
                 [&](cmd::PauseAll&) {
                   apply_deck_command(s.deck_a, cmd::Pause{}, s.release);
                   apply_deck_command(s.deck_b, cmd::Pause{}, s.release);
                 },
                 [&](cmd::SetCueEnabled& c) {
                   if (c.deck >= 2) return;
                   s.cue_enabled[c.deck] = c.on;
                   s.cue_send[c.deck].target = c.on ? 1.0f : 0.0f;
                 },
                 [&](cmd::SetCueBlend& c) {
                   if (std::isnan(c.value)) return;
                   const float v = std::clamp(c.value, 0.0f, 1.0f);
                   s.cue_blend.target = v;
                   // Keeps the value as set for the snapshot, while cue_blend.current is still on
                   // its way there.
                   s.cue_blend_set = v;
                 },
             },
             command);
}

VuLevels vu_of(const StereoMeter& m) {
  // The level is the root of the mean square, so 0.25 reads as 0.5; the floor at 0 keeps a
  // slightly negative mean from turning into NaN.
  return {m.peak[0], m.peak[1], std::sqrt(std::max(m.mean_square[0], 0.0f)),
          std::sqrt(std::max(m.mean_square[1], 0.0f))};
}

// The cue output while its device runs, or null.
CueOutput* live_cue(EngineState& s) {
  // render_chunk asks again for each chunk, so cue rendering can stop in the middle of a block
  // when the device goes away.
  if (!s.cue_output || !s.cue_output->alive || !s.cue_output->alive->load()) return nullptr;
  return &*s.cue_output;
}

const CueOutput* live_cue(const EngineState& s) {
  return live_cue(const_cast<EngineState&>(s));
}

bool deck_sounds(const Deck& d) {
  return d.state == DeckState::Playing || d.state == DeckState::Pausing;
}

// The slot about to be rewritten still holds an older snapshot. A track record in it that its
// deck has since let go of may hold the record's last reference, so it leaves through the
// release ring rather than being freed by the overwrite on this thread.
void release_outdated_records(EngineState& s, EngineSnapshot& slot) {
  for (std::size_t i = 0; i < slot.decks.size(); ++i) {
    InfoRef& old = slot.decks[i].track;
    // If the deck still holds the same record, overwriting the slot cannot drop its last
    // reference, so only differing records need the ring.
    if (old && old != s.deck(i).info) release_to_ring(s.release, std::move(old));
  }
}

// Renders one chunk; answers whether interface audio was mixed into it.
bool render_chunk(EngineState& s, float* out, std::size_t frames) {
  CueOutput* const cue = live_cue(s);
  const bool live = cue != nullptr;
  // A tap stays on after its cue is switched off until the send has faded below 0.0001, or -80 dB,
  // so the fade-out is still heard.
  const bool tap_a = live && (s.cue_send[0].target > 0.0f || s.cue_send[0].current > 0.0001f);
  const bool tap_b = live && (s.cue_send[1].target > 0.0f || s.cue_send[1].current > 0.0001f);

  float* a = s.deck_a_buffer.data();
  float* b = s.deck_b_buffer.data();
  s.stretch_turns.begin_block();
  render_deck(s.deck_a, a, frames, tap_a ? s.deck_a_cue_tap.data() : nullptr, &s.stretch_turns);
  render_deck(s.deck_b, b, frames, tap_b ? s.deck_b_cue_tap.data() : nullptr, &s.stretch_turns);

  for (std::size_t i = 0; i < frames; ++i) {
    // The clamp keeps both gains from going negative, which the linear curve would allow for x
    // outside 0..1.
    const float x = std::clamp(s.crossfader.step(), 0.0f, 1.0f);
    const auto [ga, gb] = crossfader_gains(s.curve, x);
    const float mg = s.master_gain.step();
    out[2 * i] = (a[2 * i] * ga + b[2 * i] * gb) * mg;
    out[2 * i + 1] = (a[2 * i + 1] * ga + b[2 * i + 1] * gb) * mg;
  }

  std::size_t aux_frames = 0;
  // Added after the master gain and before the limiter: the aux input ignores the master level,
  // but the limiter sees the full sum.
  if (s.aux_main) aux_frames += mix_aux_input(*s.aux_main, out, frames);

  s.main_limiter.process(out, frames, kLimiterCeiling);
  for (std::size_t i = 0; i < 2 * frames; ++i) {
    const float v = out[i];
    // NaN never reaches the device.
    out[i] = std::isnan(v) ? 0.0f : std::clamp(v, -1.0f, 1.0f);
  }
  // Metered after limiting and clamping, so the meter shows what is sent out and no NaN can get
  // into its running values.
  s.master_meter.feed(out, frames, s.peak_decay, s.ms_coef);

  float* cue_aux = s.cue_aux_buffer.data();
  std::fill_n(cue_aux, 2 * frames, 0.0f);
  // Mixed even when no cue device runs, so that this input's ring keeps draining; that is why the
  // early return comes after it.
  if (s.aux_cue) aux_frames += mix_aux_input(*s.aux_cue, cue_aux, frames);

  if (!live) return aux_frames > 0;
  float blend = s.cue_blend_set;
  if (frames > 0) {
    // The blend is stepped through the whole chunk but used just once, at its final value, so the
    // sine and cosine are computed once per chunk and the balance is constant within it.
    for (std::size_t i = 0; i < frames; ++i) s.cue_blend.step();
    blend = std::clamp(s.cue_blend.current, 0.0f, 1.0f);
  }
  // Blend 0 gives cue alone, 1 gives the main output alone, and 0.5 gives about 0.707 of each,
  // which holds the summed power steady.
  const float c_cue = std::cos(blend * kHalfPi);
  const float c_master = std::sin(blend * kHalfPi);
  float* bus = s.cue_bus.data();
  const float* ta = s.deck_a_cue_tap.data();
  const float* tb = s.deck_b_cue_tap.data();
  for (std::size_t i = 0; i < frames; ++i) {
    const float sa = s.cue_send[0].step();
    const float sb = s.cue_send[1].step();
    for (int ch = 0; ch < 2; ++ch) {
      const std::size_t k = 2 * i + ch;
      // render_deck got a null pointer for a tap that is off, so its buffer may hold old audio and
      // must be left out.
      const float deck_mix = (tap_a ? sa * ta[k] : 0.0f) + (tap_b ? sb * tb[k] : 0.0f);
      bus[k] = c_cue * (deck_mix + cue_aux[k]) + c_master * out[k];
    }
  }
  s.cue_limiter.process(bus, frames, kLimiterCeiling);
  auto& ring = cue->ring;
  // A chunk goes in whole or is dropped. Waiting would stall the main output, and a partial push
  // could split a left/right pair.
  if (ring.free_slots() >= 2 * frames) ring.push_slice(bus, 2 * frames);
  return aux_frames > 0;
}

}  // namespace

// Gains for decks A and B at crossfader position x, where 0 is all A. Sharp keeps both at full
// level from 0.25 to 0.75 and cuts near the ends: x = 0.9 gives 0.4 and 1. Constant power gives
// about 0.707 each in the middle, so the squares add up to 1.
std::pair<float, float> crossfader_gains(CrossfaderCurve curve, float x) {
  switch (curve) {
    case CrossfaderCurve::Sharp:
      return {std::min(1.0f, 4.0f * (1.0f - x)), std::min(1.0f, 4.0f * x)};
    case CrossfaderCurve::Linear:
      return {1.0f - x, x};
    case CrossfaderCurve::ConstantPower:
      break;
  }
  return {std::cos(x * kHalfPi), std::sin(x * kHalfPi)};
}

// Finds the peak of the whole block before changing anything, so the gain is already low enough at
// the first frame. A peak of 1.8 with a ceiling of 0.9 gives a target of 0.5: the gain drops to it
// at once and climbs back gradually in quieter blocks. Both channels share one gain, which keeps
// the stereo image in place.
void Limiter::process(float* x, std::size_t frames, float ceiling) {
  float peak = 0.0f;
  for (std::size_t i = 0; i < 2 * frames; ++i) {
    const float a = std::fabs(x[i]);
    if (a > peak) peak = a;  // NaN is passed over
  }
  const float target = peak > ceiling ? ceiling / peak : 1.0f;
  if (gain > target) gain = target;
  if (gain < 1.0f || target < 1.0f) {
    // Saved before recovery starts, so it is the gain applied to the block's first frame; the
    // snapshot derives the gain reduction from it.
    block_gain = gain;
    for (std::size_t i = 0; i < frames; ++i) {
      x[2 * i] *= gain;
      x[2 * i + 1] *= gain;
      gain += (1.0f - gain) * recovery;
      // Recovery may not rise above what this block's peak allows, or later frames could pass the
      // ceiling.
      gain = std::min(gain, target);
    }
    // The recovery nears 1 ever more slowly; the snap ends it, so that later quiet blocks take the
    // branch that leaves samples untouched.
    if (gain > 0.999999f) gain = 1.0f;
  } else {
    block_gain = 1.0f;
  }
}

EngineState::EngineState(std::uint32_t rate, CommandConsumer cmds, ReleaseProducer rel,
                         StretchEngine engine)
    : deck_a(rate, engine),
      deck_b(rate, engine),
      deck_a_buffer(kChunkSamples, 0.0f),
      deck_b_buffer(kChunkSamples, 0.0f),
      cue_aux_buffer(kChunkSamples, 0.0f),
      peak_decay(peak_decay_coef(rate)),
      ms_coef(one_pole_coef(0.05, rate)),
      sample_rate(rate),
      commands(std::move(cmds)),
      release(std::move(rel)),
      keylock_engine(engine) {
  const float c8 = one_pole_coef(0.008, rate);
  const float c50 = one_pole_coef(0.05, rate);
  // Current and target start equal here and below, so nothing ramps when the first block is
  // rendered.
  cue_send[0] = cue_send[1] = {0.0f, 0.0f, c8};
  crossfader = {0.5f, 0.5f, c8};
  master_gain = {1.0f, 1.0f, c8};
  main_limiter.recovery = c50;
  cue_limiter.recovery = c50;
  cue_blend = {0.0f, 0.0f, c8};
}

// The name is copied before the move empties the argument. The buffers are sized here, not while
// rendering, and cue_output is set last because render_chunk writes to them once live_cue finds
// it.
void attach_cue_output(EngineState& s, CueOutput cue) {
  s.cue_configured = true;
  s.cue_device_name = cue.device_name;
  s.deck_a_cue_tap.assign(kChunkSamples, 0.0f);
  s.deck_b_cue_tap.assign(kChunkSamples, 0.0f);
  s.cue_bus.assign(kChunkSamples, 0.0f);
  s.cue_output = std::move(cue);
}

// Adds up to `frames` frames from the ring to the buffer and returns how many were mixed, which is
// 0 while the input is still filling up.
std::size_t mix_aux_input(AuxInput& aux, float* buffer, std::size_t frames) {
  std::size_t available = aux.ring.readable();
  if (!aux.started) {
    if (available < kAuxStartSamples) return 0;
    aux.started = true;
  }
  std::size_t limit;
  // With 20001 samples waiting, 20000 - 4096 = 15904 are skipped. The count is made even first so
  // that the skip cannot swap left and right.
  if (available <= kAuxBehindSamples) {
    limit = available / 2;
  } else {
    // Fallen behind: keep only the newest 4096 samples.
    aux.ring.skip((available & ~std::size_t{1}) - kAuxStartSamples);
    limit = 2048;
  }
  const std::size_t n = std::min(frames, limit);
  std::size_t at = 0;
  // `at` carries the write offset from one piece to the next, in case the ring hands out the
  // samples in more than one.
  aux.ring.consume(2 * n, [&](const float* p, std::size_t len) {
    for (std::size_t i = 0; i < len; ++i) buffer[at + i] += p[i];
    at += len;
  });
  // The input ran short, so it must gather 4096 samples again before it resumes; otherwise a slow
  // source would stutter in every block.
  if (limit < frames) aux.started = false;
  return n;
}

std::int64_t monotonic_clock_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // The seconds are widened before the multiplication, which would overflow a 32-bit type.
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void render_engine_block(EngineState& s, float* buffer, std::size_t samples) {
  const std::int64_t started = s.block_clock();
  ScopedNoDenormals no_denormals;
  EngineCommand command;
  while (s.commands.pop(command)) apply_command(s, command);
  command = EngineCommand{};
  s.block_frames = samples / 2;
  // Both seeks land before the first chunk, so the whole block is rendered from the new position.
  land_due_seek_by(s.deck_a, s.block_frames, s.release);
  land_due_seek_by(s.deck_b, s.block_frames, s.release);

  // Read before rendering, since a deck may reach its end or finish pausing within the block and
  // its work should still count.
  bool sounding = deck_sounds(s.deck_a) || deck_sounds(s.deck_b);
  std::size_t done = 0;
  // Works in whole stereo pairs: of 1025 samples, 1024 are rendered and the last is left as it
  // was.
  while (done + 1 < samples) {
    const std::size_t chunk = std::min(kChunkSamples, (samples - done) & ~std::size_t{1});
    if (render_chunk(s, buffer + done, chunk / 2)) sounding = true;
    done += chunk;
  }
  release_spent_start(s.deck_a, s.release);
  release_spent_start(s.deck_b, s.release);

  if (sounding && s.sample_rate > 0 && s.block_frames > 0) {
    // 512 frames at 48000 Hz give a budget of 10,666,666 ns. The clock is read before the snapshot
    // is built, so that work is not counted, and silent blocks are not judged at all.
    const std::int64_t budget_ns = static_cast<std::int64_t>(
        s.block_frames * 1'000'000'000ull / static_cast<std::uint64_t>(s.sample_rate));
    if (s.block_clock() - started > budget_ns) ++s.overrun_blocks;
  }

  if (s.snapshot_writer) {
    EngineSnapshot& slot = s.snapshot_writer->slot();
    // Old records must leave the slot before it is refilled, and the slot is published only once
    // it is complete.
    release_outdated_records(s, slot);
    build_engine_snapshot(s, slot);
    s.snapshot_writer->publish();
  }
}

DeckSnapshot build_deck_snapshot(const Deck& d) {
  DeckSnapshot out;
  switch (d.state) {
    case DeckState::Empty:
      out.state = DeckSnapshotState::Empty;
      break;
    case DeckState::Stopped:
      out.state = DeckSnapshotState::Stopped;
      break;
    case DeckState::Playing:
      out.state = DeckSnapshotState::Playing;
      break;
    // A deck that is still fading out already shows as paused.
    case DeckState::Pausing:
    case DeckState::Paused:
      out.state = DeckSnapshotState::Paused;
      break;
  }
  out.track = d.info;
  const double rate = d.track ? static_cast<double>(d.track->sample_rate) : 0.0;
  out.position_frames = deck_position_frames(d);
  // Uses the track's own sample rate, not the engine's: frame 441000 of a 44100 Hz track is at 10
  // seconds.
  out.position_secs = rate > 0.0 ? out.position_frames / rate : 0.0;
  out.rate = d.rate;
  out.nudge_active = d.nudge_active;
  // Reports the target, so the snapshot shows where the control was set and not a value halfway
  // through smoothing; the crossfader and master gain are reported the same way.
  out.fader = d.fader.target;
  out.eq = {d.eq.band(0).gain_db, d.eq.band(1).gain_db, d.eq.band(2).gain_db,
            d.eq.band(0).kill,    d.eq.band(1).kill,    d.eq.band(2).kill};
  out.vu = vu_of(d.meter);
  out.keylock = d.keylock;
  if (d.track) out.beat_phase = beat_phase_at(out.position_secs, d.info.get());
  return out;
}

void build_engine_snapshot(const EngineState& s, EngineSnapshot& out) {
  out.decks[0] = build_deck_snapshot(s.deck_a);
  out.decks[1] = build_deck_snapshot(s.deck_b);
  out.crossfader = s.crossfader.target;
  out.crossfader_curve = s.curve;
  out.master_gain = s.master_gain.target;
  out.master_rate = s.master_rate;
  out.master_pitch = s.master_pitch;
  out.master_vu = vu_of(s.master_meter);
  const float g = s.main_limiter.block_gain;
  // A gain of 0.5 reads as about 6 dB of reduction; the test for 1 gives an exact 0 when the
  // limiter is idle.
  out.limiter_gain_reduction_db = g >= 1.0f ? 0.0f : -20.0f * std::log10(g);
  out.sample_rate = s.sample_rate;
  out.block_frames = s.block_frames;
  out.device_name = s.output_device_name;
  const CueOutput* const cue = live_cue(s);
  const bool active = cue != nullptr;
  // Configured and active can differ: once the cue device stops, the cue stays configured but is
  // inactive and its sample rate reads 0.
  out.cue.configured = s.cue_configured;
  out.cue.active = active;
  out.cue.error = s.cue_error;
  out.cue.device_name = s.cue_device_name;
  out.cue.sample_rate = cue ? cue->sample_rate : 0;
  out.cue.deck_enabled = {s.cue_enabled[0], s.cue_enabled[1]};
  out.cue.blend = s.cue_blend_set;
  out.keylock_engine = s.keylock_engine;
  out.overrun_blocks = s.overrun_blocks;
}

EngineSnapshot build_engine_snapshot(const EngineState& s) {
  EngineSnapshot out;
  build_engine_snapshot(s, out);
  return out;
}

}  // namespace orv::dj
