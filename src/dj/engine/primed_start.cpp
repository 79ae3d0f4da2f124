#include "dj/engine/primed_start.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "dj/engine/deck.hpp"
#include "dj/engine/keylock.hpp"

namespace orv::dj {

PrimedStartRef prime_start(const DeckStartSettings& s, double secs, std::uint32_t output_rate) {
  if (!s.track) return nullptr;
  const float speed = deck_speed(s.rate, s.nudge, s.master_rate);
  if (!keylock_path_needed(s.keylock, speed, s.master_rate, s.master_pitch)) return nullptr;
  const double j = stretch_rate(speed);
  const double t = deck_transpose(s.rate, s.nudge, s.keylock, s.master_pitch);
  if (j == 1.0 && t == 1.0) return nullptr;  // the deck reads straight through

  auto start = std::make_shared<PrimedStart>();
  start->track = s.track;
  start->stretcher = std::make_unique<TimeStretch>(output_rate);
  TimeStretch& st = *start->stretcher;
  st.set_transpose(t);
  const std::size_t in_latency = st.input_latency();
  const std::size_t out_latency = st.output_latency();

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

void StartPrimer::observe(const EngineCommand& command) {
  if (const auto* to = std::get_if<cmd::ToDeck>(&command)) {
    if (to->deck >= 2) return;
    DeckStartSettings& d = decks_[to->deck];
    // The same rules as the deck applies (deck.cpp).
    if (const auto* load = std::get_if<cmd::Load>(&to->command)) {
      d.track = load->track;
    } else if (std::holds_alternative<cmd::Unload>(to->command)) {
      d.track.reset();
    } else if (const auto* rate = std::get_if<cmd::SetRate>(&to->command)) {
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

bool attach_primed_start(const StartPrimer::Plan& plan, std::uint32_t output_rate,
                         EngineCommand& command) {
  PrimedStartRef start = prime_start(plan.settings, plan.secs, output_rate);
  if (!start) return false;
  command = cmd::ToDeck{plan.deck, cmd::PrimedSeek{plan.secs, std::move(start)}};
  return true;
}

}  // namespace orv::dj
