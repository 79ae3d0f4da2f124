/*
 * Works out beat sync and the crossfader autofade from the engine's snapshot and carries both out
 * by posting commands. Sync posts a new rate and, with both decks playing, a seek of at most half
 * a beat. Each autofade takes a number from a counter in the host and runs on a worker thread,
 * which gives up once the counter has moved on, so a newer fade ends an older one.
 */
#include "app/dj/mixing_aids.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <system_error>

#include "dj/engine/snapshot.hpp"

namespace orv::app {

namespace {

// std::fmod keeps the sign of x, so a position before the beat anchor leaves a negative remainder;
// adding 1 turns it into the phase within the beat: -0.25 becomes 0.75.
double fractional(double x) {
  double f = std::fmod(x, 1.0);
  if (f < 0.0) f += 1.0;
  return f;
}

}  // namespace

nlohmann::ordered_json to_json(const SyncResult& r) {
  // Through the snapshot's writer, so the rate reads as the 32-bit value it is ("1.2").
  dj::DeckTrackInfo carrier;
  carrier.bpm = r.new_rate;
  nlohmann::ordered_json j;
  j["new_rate"] = dj::to_json(carrier)["bpm"];
  j["shift_secs"] = std::isfinite(r.shift_secs) ? nlohmann::ordered_json(r.shift_secs) : nullptr;
  return j;
}

bool has_reliable_beat_grid(const dj::DeckTrackInfo& t) {
  // The negated comparison refuses NaN as well as 0 and below, since the sync divides by this
  // interval.
  if (!t.beat_interval_secs || !(*t.beat_interval_secs > 0.0)) return false;
  return t.grid_manual || (t.bpm_confidence && *t.bpm_confidence >= 0.18f);
}

std::expected<SyncResult, std::string> sync_deck_to_master(dj::DjEngine& engine,
                                                           std::uint8_t deck) {
  const dj::EngineSnapshot s = dj::engine_read_snapshot(engine);
  const dj::DeckSnapshot& d = s.decks[deck];
  // The other deck: 1 - 0 is 1 and 1 - 1 is 0, which is why `deck` must be 0 or 1.
  const dj::DeckSnapshot& m = s.decks[1 - deck];
  if (!d.track || !m.track) return std::unexpected("Load both decks to sync");
  // A reliable grid has its interval.
  const std::optional<double>& master_interval = m.track->beat_interval_secs;
  const std::optional<double>& deck_interval = d.track->beat_interval_secs;
  if (!has_reliable_beat_grid(*m.track) || !master_interval) {
    return std::unexpected("Master deck has no reliable beatgrid");
  }
  if (!has_reliable_beat_grid(*d.track) || !deck_interval)
    return std::unexpected("This deck has no reliable beatgrid");

  const double im = *master_interval;
  const double id = *deck_interval;
  const double am = m.track->beat_anchor_secs.value_or(0.0);
  const double ad = d.track->beat_anchor_secs.value_or(0.0);
  // Intervals are in track time, so the master's beat as heard lasts im / rate. With im 0.5 s at
  // rate 1.05 that is about 0.476 s; a deck with id 0.48 s then gets a rate of 1.008.
  const double new_rate = id / (im / static_cast<double>(m.rate));
  // Negated so that NaN is refused too; a master rate of 0 gives 0 here and is refused as well.
  if (!(new_rate >= 0.5 && new_rate <= 2.0)) {
    return std::unexpected("Tempo difference too large to sync");
  }
  SyncResult result;
  result.new_rate = static_cast<float>(new_rate);
  if (auto posted =
          dj::engine_push_command(engine, dj::cmd::ToDeck{deck, dj::cmd::SetRate{result.new_rate}});
      !posted) {
    return std::unexpected(dj::display(posted.error()));
  }
  using dj::DeckSnapshotState;
  if (d.state == DeckSnapshotState::Playing && m.state == DeckSnapshotState::Playing) {
    // The phase difference in beats, folded to the shorter way round: the master at 0.9 and the
    // deck at 0.1 give 0.8, which becomes -0.2, a fifth of a beat back instead of four fifths
    // forward. The seek is in the deck's own track time, hence `id` and not `im`: with 0.5 s per
    // beat it is -0.1 s.
    double t = fractional((m.position_secs - am) / im) - fractional((d.position_secs - ad) / id);
    if (t >= 0.5) {
      t -= 1.0;
    } else if (t < -0.5) {
      t += 1.0;
    }
    result.shift_secs = t * id;
    if (auto posted = dj::engine_push_command(
            engine, dj::cmd::ToDeck{deck, dj::cmd::SeekBy{result.shift_secs}});
        !posted) {
      // The rate command has been posted by now; a refused seek does not take it back.
      return std::unexpected(dj::display(posted.error()));
    }
  }
  return result;
}

float autofade_value(float start, float target, int step) {
  if (step >= kFadeSteps) return target;  // the last step lands exactly
  // Half a cosine wave, slow at both ends: from 0 to 1, step 10 gives (1 - cos 60°) / 2 = 0.25 and
  // step 15 gives 0.5.
  const float curve =
      (1.0f - std::cos(static_cast<float>(step) * std::numbers::pi_v<float> / kFadeSteps)) / 2.0f;
  return start + (target - start) * curve;
}

std::expected<void, std::string> dj_autofade(DjHostState& state, double fade_secs) {
  auto engine = dj_engine_handle(state);
  if (!engine) return std::unexpected(engine.error());
  const float start = dj::engine_read_snapshot(**engine).crossfader;
  const float target = start < 0.5f ? 1.0f : 0.0f;
  if (!(fade_secs > 0.0)) return dj_send_command(state, dj::cmd::SetCrossfader{target});

  // fetch_add returns the old count, so the 1 added gives this fade's own number. It is taken
  // before the thread starts: a running fade gives up at its next step even if the new thread
  // cannot be created.
  const std::uint64_t generation = state.crossfader_fade_generation.fetch_add(1) + 1;
  try {
    // It ends by itself after at most thirty steps, or at the host's close.
    state.start_worker("dj-fade",
                       [&state, fade_secs, generation, start, target](std::stop_token stop) {
                         autofade_crossfader(state, stop, fade_secs, generation, start, target);
                       });
  } catch (const std::system_error& e) {
    return std::unexpected(fmt::format("failed to start the crossfader fade: {}", e.what()));
  }
  return {};
}

void autofade_crossfader(DjHostState& state, std::stop_token stop, double fade_secs,
                         std::uint64_t generation, float start, float target) {
  // A day per step at most keeps absurd lengths from overflowing the wait.
  const double step_secs = std::clamp(fade_secs / kFadeSteps, 0.001, 86400.0);
  const auto step = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double>(step_secs));
  for (int i = 1; i <= kFadeSteps; ++i) {
    if (!ThreadGroup::sleep_for(stop, step)) return;
    // Checked after the wait and before the post, so a fade overtaken while it slept posts nothing
    // more.
    if (state.crossfader_fade_generation.load() != generation) return;
    const float value = autofade_value(start, target, i);
    // Fetched anew at each step, because the engine may be released or replaced during a fade;
    // without one the step is passed over and the loop goes on.
    if (DjEngineRef engine = state.engine.current()) {
      (void)dj::engine_push_command(*engine, dj::cmd::SetCrossfader{value});
    }
  }
}

}  // namespace orv::app
