/*
 * Drives the set as a small state machine: each tick reads a snapshot, takes one pass under the
 * runner lock and executes the resulting actions once the lock is released. A pass changes only
 * the runner state and returns commands, so their effect is seen in a later snapshot and not
 * assumed. Phases run from LoadingNext to Cued to Transitioning, then back with the decks swapped,
 * or on to EndOfSet when no track follows. Loads report back only on failure, by editing the
 * queue; a successful one is noticed when the deck holds the expected path.
 */
#include "dj/automix/runner.hpp"

#include <algorithm>
#include <cmath>
#include <thread>

#include "core/log.hpp"
#include "dj/automix/transitions.hpp"

namespace orv::dj {

namespace {

using DS = DeckSnapshotState;

// An empty deck holds nothing, so callers treat it like a deck with the wrong track and ask for a
// load.
bool deck_holds(const DeckSnapshot& d, const std::string& path) {
  return d.track && d.track->source_key == path;
}

// The interval of the loaded record wins over the planned one. With neither known the callers fall
// back to 0 and skip the beat arithmetic, which would otherwise divide by it.
std::optional<double> cur_interval(const DeckSnapshot& d, const AutomixRunner& r) {
  if (d.track && d.track->beat_interval_secs) return d.track->beat_interval_secs;
  if (r.index < r.queue.size()) return r.queue[r.index].beat_interval_secs;
  return std::nullopt;
}

std::optional<double> cur_anchor(const DeckSnapshot& d, const AutomixRunner& r) {
  if (d.track && d.track->beat_anchor_secs) return d.track->beat_anchor_secs;
  if (r.index < r.queue.size()) return r.queue[r.index].beat_anchor_secs;
  return std::nullopt;
}

// Stopped at the end of its track, as a track that has played out is. The deck's own length
// counts; the planned one stands in for a record without it.
bool at_end(const DeckSnapshot& d, const AutomixTrack& planned) {
  if (d.state != DS::Stopped || !d.track) return false;
  const double length =
      d.track->duration_secs > 0.0 ? d.track->duration_secs : planned.duration_secs;
  // The 0.05 s margin absorbs a position that stops just short of the length: a 180 s track
  // stopped at 179.96 s has played out, one stopped at 90 s has not.
  return d.position_secs + 0.05 >= length;
}

// Until the first track is heard. A load already under way on the deck (the operator's, or one a
// stopped set asked for) lands first, so it cannot replace the track once it plays.
void pass_starting(AutomixRunner& r, const DeckSnapshot& c, std::uint8_t cur, bool loading,
                   std::vector<AutomixAction>& out) {
  if (r.index >= r.queue.size()) {
    r.starting = false;
    r.phase = AutomixPhase::EndOfSet;
    r.ended = true;
    out.push_back(automix::PublishState{});
    return;
  }
  // Waits only for a load this set did not ask for. Once its own request is out, the deck is
  // checked on every pass, and the flag keeps the same load from being requested ten times a
  // second.
  if (loading && !r.start_load_requested) return;
  if (!deck_holds(c, r.queue[r.index].filepath)) {
    if (!r.start_load_requested) {
      out.push_back(automix::LoadTrack{r.queue[r.index].filepath, cur});
      r.start_load_requested = true;
    }
    return;
  }
  if (c.state == DS::Playing) {
    r.starting = false;
    r.start_load_requested = false;
    return;
  }
  // Asked again on every pass until it shows: a Play the engine has not taken yet is harmless
  // twice, and a pause or a reload of the deck in between would otherwise leave it silent.
  if (at_end(c, r.queue[r.index])) out.push_back(automix::Seek{cur, 0.0});
  out.push_back(automix::Play{cur});
}

// A track the deck on air holds but has never played (a load of the same file landed on it after
// the set had begun) is started again. A paused deck stays the operator's.
void keep_on_air_deck_playing(const AutomixRunner& r, const DeckSnapshot& c, std::uint8_t cur,
                              std::vector<AutomixAction>& out) {
  if (r.ended || r.phase == AutomixPhase::Transitioning || r.index >= r.queue.size()) return;
  const AutomixTrack& t = r.queue[r.index];
  if (c.state != DS::Stopped || at_end(c, t) || !deck_holds(c, t.filepath)) return;
  out.push_back(automix::Play{cur});
}

// Brings a beat phase difference into -0.5 up to but not including 0.5, the shorter way round the
// beat. 0.9 becomes -0.1: fmod(1.4, 1) is 0.4, less 0.5. The correction for negatives is needed
// because fmod keeps the sign of its argument.
float wrap_phase(float x) {
  float m = std::fmod(x + 0.5f, 1.0f);
  if (m < 0.0f) m += 1.0f;
  return m - 0.5f;
}

// Called on each pass until the other deck holds the next track, then sets its start position and
// low EQ before moving to Cued. With a bass swap planned the incoming lows start at -26 dB, the
// value pass_transitioning fades up from.
void pass_loading_next(AutomixRunner& r, const DeckSnapshot& other_deck, std::uint8_t other,
                       std::vector<AutomixAction>& out) {
  if (r.index + 1 >= r.queue.size()) {
    r.phase = AutomixPhase::EndOfSet;
    out.push_back(automix::PublishState{});
    return;
  }
  const std::string& path = r.queue[r.index + 1].filepath;
  if (deck_holds(other_deck, path)) {
    const bool swap = r.transition && r.transition->eq_bass_swap;
    out.push_back(automix::Seek{other, r.transition ? r.transition->incoming_start_secs : 0.0});
    out.push_back(automix::SetLowEq{other, swap ? -26.0f : 0.0f});
    r.pending_load.reset();
    r.phase = AutomixPhase::Cued;
    out.push_back(automix::PublishState{});
    return;
  }
  // A load already asked for is not repeated. A failed one clears pending_load in
  // automix_load_next, which lets a later pass ask again.
  if (r.pending_load == path) return;
  out.push_back(automix::LoadTrack{path, other});
  r.pending_load = path;
}

void pass_cued(AutomixRunner& r, const EngineSnapshot& snap, std::uint8_t cur, std::uint8_t other,
               std::vector<AutomixAction>& out) {
  const DeckSnapshot& c = snap.decks[cur];
  if (r.index + 1 >= r.queue.size()) {
    r.phase = AutomixPhase::EndOfSet;
    out.push_back(automix::PublishState{});
    return;
  }
  // The cued deck may have been given another track since. Clearing pending_load matters here, or
  // pass_loading_next would take the old request as still open and never load again.
  if (!deck_holds(snap.decks[other], r.queue[r.index + 1].filepath)) {
    r.pending_load.reset();
    r.phase = AutomixPhase::LoadingNext;
    return;
  }
  if (!r.transition) {
    r.phase = AutomixPhase::LoadingNext;
    return;
  }
  AutomixTransition& t = *r.transition;
  const bool beat_locked = t.style == TransitionStyle::BeatLocked;
  const double pos = c.position_secs;
  // An immediate transition is turned into a fixed start time once. Beat-locked, it rounds up to
  // the next beat: with anchor 0.2, interval 0.5 and position 10.3, (10.3 - 0.2) / 0.5 = 20.2 goes
  // up to 21, giving 10.7. Without an interval it starts at the current position.
  if (r.transition_now) {
    double start = pos;
    if (beat_locked) {
      const double anchor = cur_anchor(c, r).value_or(0.0);
      const double interval = cur_interval(c, r).value_or(0.0);
      if (interval > 0.0) start = std::ceil((pos - anchor) / interval) * interval + anchor;
    }
    t.start_at_secs = start;
    r.transition_now = false;
    r.publish_pending = true;
  }
  const double start = t.start_at_secs;
  // The incoming rate is set from two seconds before the start, so the deck already has it when
  // Play goes out. rate_sent forces the first command even if the rate equals last_rate; after
  // that only a change above 0.0001, such as the operator moving the tempo, sends another.
  if (beat_locked && pos >= start - 2.0) {
    const float rate = t.tempo_ratio * c.rate;
    if (!r.rate_sent || std::fabs(rate - r.last_rate) > 0.0001f) {
      out.push_back(automix::SetRate{other, rate});
      r.last_rate = rate;
    }
    r.rate_sent = true;
  }
  if (pos >= start) {
    out.push_back(automix::Play{other});
    // The fade begins from wherever the crossfader stands now, so it does not jump if it was left
    // off its end position.
    r.crossfader_at_start = snap.crossfader;
    r.phase = AutomixPhase::Transitioning;
    out.push_back(automix::PublishState{});
  }
}

void pass_transitioning(AutomixRunner& r, const EngineSnapshot& snap, std::uint8_t cur,
                        std::uint8_t other, std::vector<AutomixAction>& out) {
  if (!r.transition) {
    r.phase = AutomixPhase::LoadingNext;
    return;
  }
  const AutomixTransition t = *r.transition;
  const DeckSnapshot& c = snap.decks[cur];
  const DeckSnapshot& o = snap.decks[other];
  const bool beat_locked = t.style == TransitionStyle::BeatLocked;
  double length = t.duration_secs;
  if (beat_locked) {
    const bool both_playing = c.state == DS::Playing && o.state == DS::Playing;
    // Play was sent in an earlier pass, so the sync waits until a snapshot shows both decks
    // playing, and is sent once per transition.
    if (both_playing && !r.synced) {
      out.push_back(automix::SyncToMaster{other});
      r.synced = true;
    }
    if (both_playing && r.synced) {
      bool expired = r.resync_cooldown == 0;
      if (r.resync_cooldown > 0) expired = --r.resync_cooldown == 0;
      float rate = t.tempo_ratio * c.rate;
      if (c.beat_phase && o.beat_phase) {
        const float d = wrap_phase(*o.beat_phase - *c.beat_phase);
        // Drift above 0.15 beat must show on two passes running before a new sync. The cooldown
        // counts passes, so the next sync comes ten passes later at the earliest. A pass that
        // syncs returns early and leaves rate, crossfader and EQ as they are.
        if (std::fabs(d) > 0.15f) {
          if (r.drift_strikes < 255) ++r.drift_strikes;
          if (r.drift_strikes >= 2 && expired) {
            out.push_back(automix::SyncToMaster{other});
            r.drift_strikes = 0;
            r.resync_cooldown = 10;
            return;
          }
        } else {
          r.drift_strikes = 0;
        }
        // Smaller drift is steered out through the rate: an incoming deck 0.1 beat ahead gets a
        // factor of 0.994, one behind runs slightly faster. The clamp holds the correction within
        // 3 percent.
        rate *= std::min(1.03f, std::max(0.97f, 1.0f - 0.06f * d));
      }
      if (std::fabs(rate - r.last_rate) > 0.0001f) {
        out.push_back(automix::SetRate{other, rate});
        r.last_rate = rate;
      }
    }
    const double beats = t.duration_beats.value_or(16);
    const double interval = cur_interval(c, r).value_or(0.0);
    if (interval > 0.0 && c.rate > 0.0f) length = beats * interval / c.rate;
  }

  // A zero length completes the fade at once, and so does an outgoing deck that has stopped, since
  // its position no longer advances. Taking the maximum keeps the fade from running backwards when
  // the operator seeks back.
  double p =
      length > 0.0 ? std::clamp((c.position_secs - t.start_at_secs) / length, 0.0, 1.0) : 1.0;
  if (c.state == DS::Stopped) p = 1.0;
  r.progress = std::max(r.progress, p);
  const float target = cur == 0 ? 1.0f : 0.0f;
  const auto progress = static_cast<float>(r.progress);
  out.push_back(
      automix::SetCrossfader{r.crossfader_at_start + (target - r.crossfader_at_start) * progress});
  if (t.eq_bass_swap) {
    // The lows cross over in decibels: halfway through, both decks stand at -13 dB.
    out.push_back(automix::SetLowEq{other, (1.0f - progress) * -26.0f});
    out.push_back(automix::SetLowEq{cur, progress * -26.0f});
  }
  if (r.progress < 1.0) return;

  out.push_back(automix::Pause{cur});
  out.push_back(automix::SetLowEq{cur, 0.0f});
  if (beat_locked) {
    out.push_back(automix::SetRate{cur, 1.0f});
    // The glide must capture last_rate before it is reset below. It brings the new on-air deck
    // back to normal speed by 0.0005 a pass, so 1.03 takes about 60 passes.
    if (std::fabs(r.last_rate - 1.0f) > 0.001f) {
      r.rate_glide = RateGlide{other, r.last_rate, 1.0f, 0.0005f};
    }
  }
  out.push_back(automix::SetCrossfader{target});
  r.current_deck = other;
  r.index += 1;
  r.transition.reset();
  r.rate_sent = r.transition_now = r.synced = false;
  r.last_rate = 1.0f;
  r.drift_strikes = r.resync_cooldown = 0;
  r.progress = 0.0;
  r.phase = r.index + 1 >= r.queue.size() ? AutomixPhase::EndOfSet : AutomixPhase::LoadingNext;
  out.push_back(automix::PublishState{});
}

}  // namespace

std::string_view automix_phase_name(AutomixPhase phase) {
  switch (phase) {
    case AutomixPhase::LoadingNext:
      return "loading_next";
    case AutomixPhase::Cued:
      return "cued";
    case AutomixPhase::Transitioning:
      return "transitioning";
    case AutomixPhase::EndOfSet:
      break;
  }
  return "end_of_set";
}

std::vector<AutomixAction> automix_pass(AutomixRunner& r, const EngineSnapshot& snap,
                                        const DeckLoads& loading) {
  std::vector<AutomixAction> out;
  // The value indexes two-element arrays, so anything above 1 is taken as deck 1.
  const std::uint8_t cur = r.current_deck > 1 ? 1 : r.current_deck;
  const std::uint8_t other = 1 - cur;
  if (r.halted || !r.running) return out;
  // Both decks paused by the operator hold the set where it is; a set that has not begun yet
  // starts all the same (a turn pauses both decks before the break music that follows it).
  if (!r.starting && snap.decks[0].state == DS::Paused && snap.decks[1].state == DS::Paused) {
    return out;
  }

  if (r.publish_pending) {
    r.publish_pending = false;
    out.push_back(automix::PublishState{});
  }

  if (r.starting) {
    pass_starting(r, snap.decks[cur], cur, loading[cur], out);
    return out;
  }
  keep_on_air_deck_playing(r, snap.decks[cur], cur, out);

  if (r.rate_glide) {
    RateGlide& g = *r.rate_glide;
    const float e = g.target - g.current;
    // The last step lands exactly on the target instead of swinging around it, and ends the glide.
    if (g.step >= std::fabs(e)) {
      out.push_back(automix::SetRate{g.deck, g.target});
      r.rate_glide.reset();
    } else {
      g.current += e > 0.0f ? g.step : -g.step;
      out.push_back(automix::SetRate{g.deck, g.current});
    }
  }

  // Planned before the phase switch, because pass_loading_next takes the incoming start position
  // and the bass swap from it. A transition reset elsewhere is planned anew here on the next pass.
  if (!r.transition && r.index + 1 < r.queue.size()) {
    r.transition = plan_transition(r.queue[r.index], r.queue[r.index + 1]);
  }

  switch (r.phase) {
    case AutomixPhase::LoadingNext:
      pass_loading_next(r, snap.decks[other], other, out);
      break;
    case AutomixPhase::Cued:
      pass_cued(r, snap, cur, other, out);
      break;
    case AutomixPhase::Transitioning:
      pass_transitioning(r, snap, cur, other, out);
      break;
    case AutomixPhase::EndOfSet: {
      // The ended flag lets the final state go out once and not on every pass.
      if (r.ended) break;
      const DeckSnapshot& c = snap.decks[cur];
      const double duration = r.index < r.queue.size() ? r.queue[r.index].duration_secs : 0.0;
      if (c.state == DS::Stopped && c.position_secs + 0.000001 >= duration) {
        r.ended = true;
        out.push_back(automix::PublishState{});
      }
      break;
    }
  }
  return out;
}

void automix_tick(const std::atomic<bool>& stop, AutomixHost& host, Guarded<AutomixRunner>& runner,
                  std::chrono::milliseconds interval) {
  for (;;) {
    if (stop.load()) return;
    if (!host.engine_running()) {
      if (!stop.load()) host.publish_engine_stopped();
      return;
    }
    // Loads are read before the snapshot: one that lands between the two reads still counts as
    // loading. The other way round, a pass could see neither the load nor its track.
    const DeckLoads loading = host.decks_loading();
    const EngineSnapshot snapshot = host.read_snapshot();
    std::vector<AutomixAction> actions =
        runner.with([&](AutomixRunner& r) { return automix_pass(r, snapshot, loading); });
    if (!actions.empty()) host.execute(std::move(actions));
    std::this_thread::sleep_for(interval);
  }
}

void automix_load_next(AutomixHost& host, Guarded<AutomixRunner>& runner, std::uint8_t deck,
                       const std::string& path) {
  auto loaded = host.load_with_analysis(deck, path);
  if (loaded) return;
  const std::string& e = loaded.error();
  logf("dj-automix", "load failed for {}: {}", path, e);
  runner.with([&](AutomixRunner& r) {
    if (r.pending_load == path) r.pending_load.reset();
    // Erasing the entry moves the following track into the same index, and clearing the request
    // flag lets pass_starting load it. If none is left, that pass ends the set.
    if (r.starting && r.index < r.queue.size() && r.queue[r.index].filepath == path) {
      r.queue.erase(r.queue.begin() + static_cast<std::ptrdiff_t>(r.index));
      r.start_load_requested = false;
      r.transition.reset();
      r.publish_pending = true;
      return;
    }
    // The search begins after the current index, so the track on air stays. Only the first match
    // goes, and the loop must stop there because the erase shifts the later entries.
    for (std::size_t i = r.index + 1; i < r.queue.size(); ++i) {
      if (r.queue[i].filepath != path) continue;
      r.queue.erase(r.queue.begin() + static_cast<std::ptrdiff_t>(i));
      r.transition.reset();
      r.publish_pending = true;
      if (i == r.index + 1 && r.phase == AutomixPhase::Cued) {
        r.phase = AutomixPhase::LoadingNext;
        r.rate_sent = false;
      }
      break;
    }
  });
  host.publish_state("Failed to load " + path + ": " + e);
}

// With queue A, B, C, D and index 1 this reports B as current, C as next and D as upcoming. Past
// the end of the queue the fields stay empty.
AutomixStatus automix_status(const AutomixRunner& r) {
  AutomixStatus s;
  if (r.index < r.queue.size()) s.current_filepath = r.queue[r.index].filepath;
  if (r.index + 1 < r.queue.size()) s.next_filepath = r.queue[r.index + 1].filepath;
  for (std::size_t i = r.index + 2; i < r.queue.size(); ++i)
    s.upcoming.push_back(r.queue[i].filepath);
  if (r.transition) {
    s.transition_start_secs = r.transition->start_at_secs;
    s.transition_duration_secs = r.transition->duration_secs;
    s.transition_style = r.transition->style;
  }
  s.current_deck = r.current_deck;
  s.phase = r.phase;
  return s;
}

}  // namespace orv::dj
