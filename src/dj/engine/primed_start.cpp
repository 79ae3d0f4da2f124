/*
 * Prepares key lock starts on the host's side and rewrites deck commands to carry them. `observe`
 * keeps a copy of each deck's settings and resting position from the posted commands. The `plan`
 * methods check a command against that copy and choose a target, and the `attach` functions run
 * `prime_start` for it and swap in the primed command. A plan holds its own copy of the settings,
 * so later commands do not change it. A play has to be planned before it is observed, because
 * observing it clears the position the plan needs.
 */
#include "dj/engine/primed_start.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "dj/engine/deck.hpp"
#include "dj/engine/keylock.hpp"

namespace orv::dj {

// The early returns come before the stretcher is built, so a start that needs none allocates
// nothing.
PrimedStartRef prime_start(const DeckStartSettings& s, double secs, std::uint32_t output_rate) {
  if (!s.track) return nullptr;
  const float speed = deck_speed(s.rate, s.nudge, s.master_rate);
  if (!keylock_path_needed(s.keylock, speed, s.master_rate, s.master_pitch)) return nullptr;
  const double j = stretch_rate(speed);
  const double t = deck_transpose(s.rate, s.nudge, s.keylock, s.master_pitch);
  if (j == 1.0 && t == 1.0) return nullptr;  // the deck reads straight through

  auto start = std::make_shared<PrimedStart>();
  start->track = s.track;
  start->stretcher = std::make_unique<TimeStretch>(output_rate, s.engine);
  TimeStretch& st = *start->stretcher;
  st.set_transpose(t);
  const std::size_t in_latency = st.input_latency();
  const std::size_t out_latency = st.output_latency();

  // Track frames per output frame: a 44100 Hz track on a 48000 Hz output gives 0.91875. An output
  // rate of 0 counts as 1 to keep the division finite.
  start->n_step = static_cast<double>(s.track->sample_rate) /
                  static_cast<double>(output_rate == 0 ? 1 : output_rate);
  const KeylockEntry entry =
      keylock_entry(seek_target_frames(*s.track, secs), in_latency, start->n_step);
  start->read_position = entry.read_position;
  start->pre_roll = entry.pre_roll;
  start->rate = j;
  start->transpose = t;

  // The same scratch sizes as the deck's, so the start-up reads the same pieces.
  std::vector<float> input(2 * std::max<std::size_t>(in_latency, 8603), 0.0f);
  std::vector<float> output(2 * std::max<std::size_t>(out_latency, 1), 0.0f);
  // The feed starts from these copies, while `read_position` and `pre_roll` keep the entry itself,
  // which the deck compares with its own start.
  start->primed_read_position = entry.read_position;
  start->primed_pre_roll = entry.pre_roll;
  start->primed_input_fraction = 0.0;
  start->running = prime_stretcher(
      st,
      StartupFeed{s.track.get(), start->primed_read_position, start->primed_pre_roll,
                  start->primed_input_fraction, input, output, in_latency, out_latency},
      j, start->n_step);
  return start;
}

// Moves chunk by chunk because one long step could round differently from the deck's short ones. A
// callback of kMaxChunkFrames + 1 frames takes a full step and then a step of 1 frame.
double steady_keylock_position(double position, std::size_t callbacks, std::size_t frames,
                               float speed, double n_step, double track_frames) {
  for (std::size_t c = 0; c < callbacks; ++c) {
    // A callback renders in chunks of at most kMaxChunkFrames (mixer.cpp).
    for (std::size_t left = frames; left > 0;) {
      const std::size_t n = std::min(left, kMaxChunkFrames);
      position = keylock_advance(position, n, speed, n_step, track_frames);
      left -= n;
    }
  }
  return position;
}

// Follows first where the deck stands still, then the settings its start depends on. Commands have
// to arrive in posting order, as a seek before a play sets the resting position and one after it
// does not.
void StartPrimer::observe(const EngineCommand& command) {
  if (const auto* to = std::get_if<cmd::ToDeck>(&command)) {
    if (to->deck >= 2) return;
    DeckStartSettings& d = decks_[to->deck];
    std::optional<double>& still = still_at_[to->deck];
    const DeckCommand& c = to->command;
    // A load stops the deck at the start, a seek of a deck standing still moves it there; a play
    // or a relative seek may set it moving.
    if (std::holds_alternative<cmd::Load>(c)) {
      still = std::get<cmd::Load>(c).track ? std::optional<double>(0.0) : std::nullopt;
    } else if (const auto* seek = std::get_if<cmd::Seek>(&c); seek && still) {
      still = seek->position;
    } else if (const auto* primed = std::get_if<cmd::PrimedSeek>(&c); primed && still) {
      still = primed->position;
    } else if (std::holds_alternative<cmd::Play>(c) || std::holds_alternative<cmd::PrimedPlay>(c) ||
               std::holds_alternative<cmd::Unload>(c) || std::holds_alternative<cmd::SeekBy>(c) ||
               std::holds_alternative<cmd::PrimedSeekBy>(c)) {
      still.reset();
    }
    // The same rules as the deck applies (deck.cpp).
    if (const auto* load = std::get_if<cmd::Load>(&to->command)) {
      d.track = load->track;
    } else if (std::holds_alternative<cmd::Unload>(to->command)) {
      // Rate, nudge and key lock stay in the copy, so the next load starts with them.
      d.track.reset();
    } else if (const auto* rate = std::get_if<cmd::SetRate>(&to->command)) {
      // NaN is turned away first because `clamp` would let it through; a rate of 3.0 becomes 2.0.
      if (d.track && !std::isnan(rate->rate)) d.rate = std::clamp(rate->rate, 0.5f, 2.0f);
    } else if (const auto* nudge = std::get_if<cmd::Nudge>(&to->command)) {
      if (d.track && !std::isnan(nudge->offset)) d.nudge = std::clamp(nudge->offset, -0.1f, 0.1f);
    } else if (std::holds_alternative<cmd::NudgeRelease>(to->command)) {
      d.nudge = 0.0f;
    } else if (const auto* keylock = std::get_if<cmd::SetKeylock>(&to->command)) {
      d.keylock = keylock->on;
    }
  } else if (const auto* m = std::get_if<cmd::SetMasterTransform>(&command)) {
    // As the mixer applies it.
    if (!std::isfinite(m->rate) || !std::isfinite(m->pitch)) return;
    for (auto& d : decks_) {
      d.master_rate = std::clamp(m->rate, 0.5f, 2.0f);
      d.master_pitch = std::clamp(m->pitch, -12.0f, 12.0f);
    }
  }
}

std::optional<StartPrimer::Plan> StartPrimer::plan(const EngineCommand& command) const {
  const auto* to = std::get_if<cmd::ToDeck>(&command);
  if (!to || to->deck >= 2) return std::nullopt;
  const auto* seek = std::get_if<cmd::Seek>(&to->command);
  if (!seek || !decks_[to->deck].track) return std::nullopt;
  return Plan{to->deck, seek->position, decks_[to->deck]};
}

std::optional<StartPrimer::Plan> StartPrimer::plan_play(const EngineCommand& command) const {
  const auto* to = std::get_if<cmd::ToDeck>(&command);
  if (!to || to->deck >= 2 || !std::holds_alternative<cmd::Play>(to->command)) return std::nullopt;
  // This is 0.0 after a load and 30.0 after a seek there while stopped. A second play in a row
  // finds none, because observing the first cleared it.
  const auto& position = still_at_[to->deck];
  if (!decks_[to->deck].track || !position) return std::nullopt;
  return Plan{to->deck, *position, decks_[to->deck]};
}

std::optional<StartPrimer::SeekByPlan> StartPrimer::plan_seek_by(
    const EngineCommand& command, const EngineSnapshot& latest) const {
  const auto* to = std::get_if<cmd::ToDeck>(&command);
  if (!to || to->deck >= 2) return std::nullopt;
  const auto* seek = std::get_if<cmd::SeekBy>(&to->command);
  const DeckStartSettings& s = decks_[to->deck];
  const DeckSnapshot& shown = latest.decks[to->deck];
  if (!seek || !s.track || shown.state != DeckSnapshotState::Playing) return std::nullopt;
  // The block size and both rates go into the divisions and the step below, where a 0 would give
  // no usable landing.
  if (latest.block_frames == 0 || latest.sample_rate == 0 || s.track->sample_rate == 0) {
    return std::nullopt;
  }
  const float speed = deck_speed(s.rate, s.nudge, s.master_rate);
  if (!keylock_path_needed(s.keylock, speed, s.master_rate, s.master_pitch)) return std::nullopt;
  if (!std::isfinite(shown.position_frames)) return std::nullopt;

  const double rate = static_cast<double>(latest.sample_rate);
  const double track_rate = static_cast<double>(s.track->sample_rate);
  const double track_frames = static_cast<double>(s.track->frames());
  // Blocks of 512 frames at 48000 Hz give 0.02 * 48000 / 512 = 1.875, rounded up to 2. Blocks of
  // 128 give 7.5, so 8, and blocks of 2048 give 1, raised to 2.
  const auto ahead = std::max<std::uint32_t>(
      2, static_cast<std::uint32_t>(
             std::ceil(kSeekByLeadSecs * rate / static_cast<double>(latest.block_frames))));
  const double landing = steady_keylock_position(shown.position_frames, ahead, latest.block_frames,
                                                 speed, track_rate / rate, track_frames);
  // A deck whose track ends before the landing would stop instead; a second of track left keeps
  // clear of that.
  if (!(landing + track_rate < track_frames)) return std::nullopt;
  return SeekByPlan{to->deck, seek->offset, landing, ahead, s};
}

bool attach_primed_seek_by(const StartPrimer::SeekByPlan& plan, std::uint32_t output_rate,
                           EngineCommand& command) {
  // The arithmetic of a `SeekBy` landing at `plan.landing` (deck.cpp).
  const double rate = static_cast<double>(plan.settings.track->sample_rate);
  // A landing at frame 441000 of a 44100 Hz track is 10.0 seconds, so an offset of -4.0 primes a
  // start at 6.0.
  const double now = rate > 0.0 ? plan.landing / rate : 0.0;
  PrimedStartRef start = prime_start(plan.settings, plan.offset + now, output_rate);
  if (!start) return false;
  // It arrives in the first of those callbacks at the earliest.
  command = cmd::ToDeck{
      plan.deck, cmd::PrimedSeekBy{plan.offset, plan.landing, plan.callbacks, std::move(start)}};
  return true;
}

bool attach_primed_start(const StartPrimer::Plan& plan, std::uint32_t output_rate,
                         EngineCommand& command) {
  PrimedStartRef start = prime_start(plan.settings, plan.secs, output_rate);
  if (!start) return false;
  // The command still names its target, so the deck can seek there even when it does not take the
  // primed start.
  command = cmd::ToDeck{plan.deck, cmd::PrimedSeek{plan.secs, std::move(start)}};
  return true;
}

bool attach_primed_play(const StartPrimer::Plan& plan, std::uint32_t output_rate,
                        EngineCommand& command) {
  PrimedStartRef start = prime_start(plan.settings, plan.secs, output_rate);
  if (!start) return false;
  // No position is sent: the deck plays from where it stands, which is the place the start was
  // primed for.
  command = cmd::ToDeck{plan.deck, cmd::PrimedPlay{std::move(start)}};
  return true;
}

}  // namespace orv::dj
