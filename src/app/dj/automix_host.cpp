/*
 * Starts, stops and updates the automix set and reports its state to the interface. The
 * automix_runner slot holds first a reservation, then the handle of the running thread, and
 * HostRunner turns the actions of the set into engine commands. The slot's lock comes before those
 * of the runner and the summaries. Code that ends a set takes the handle out under the slot's lock
 * and drops it after releasing the lock, since dropping it joins the thread. Actions are collected
 * under the runner's lock but executed outside it, because publishing the state takes that lock
 * again.
 */
#include "app/dj/automix_host.hpp"

#include <pthread.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "app/dj/break_music.hpp"
#include "app/dj/mixing_aids.hpp"
#include "app/dj/track_info.hpp"
#include "app/dj/track_loading.hpp"
#include "core/log.hpp"
#include "dj/automix/requeue.hpp"
#include "dj/engine/snapshot.hpp"

namespace orv::app {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
namespace am = dj::automix;

namespace {

using RunnerRef = std::shared_ptr<Guarded<dj::AutomixRunner>>;
using SummariesRef = std::shared_ptr<AutomixSummaries>;

bool resumable(DjHostState& state) {
  return state.resume_queue.lock()->has_value();
}

// Stands in for an upcoming track that has no stored summary: names come from the path, the length
// stays 0 and tempo and key stay unset.
AutomixTrackSummary bare_summary(const std::string& path) {
  auto [artist, title] = split_artist_title_from_path(path);
  AutomixTrackSummary s;
  s.filepath = path;
  s.artist = std::move(artist);
  s.title = std::move(title);
  return s;
}

ordered_json opt_json(const auto& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

// The runner as the engine-side loop sees the host: one engine (the one the set started on),
// the runner's shared state and the summaries shown for upcoming tracks.
class HostRunner final : public dj::AutomixHost, public std::enable_shared_from_this<HostRunner> {
 public:
  HostRunner(DjHostState& state, DjEngineRef engine, RunnerRef runner, SummariesRef summaries)
      : state_(state),
        engine_(std::move(engine)),
        runner_(std::move(runner)),
        summaries_(std::move(summaries)) {}

  bool engine_running() override { return engine_is_running(*engine_); }
  dj::EngineSnapshot read_snapshot() override { return dj::engine_read_snapshot(*engine_); }
  dj::DeckLoads decks_loading() override { return app::decks_loading(state_); }

  // Picks the run overload by the action's type and keeps the order of the list. A step that fails
  // doesn't hold back the ones after it. Must not be called with the runner's lock held, as
  // PublishState takes it.
  void execute(std::vector<dj::AutomixAction> actions) override {
    for (auto& action : actions) std::visit([&](auto& a) { run(a); }, action);
  }

  // Reports the set as not resumable, whatever resume_queue holds.
  void publish_engine_stopped() override {
    emit_automix_idle(state_, std::string("DJ engine stopped"), false);
  }

  std::expected<void, std::string> load_with_analysis(std::uint8_t deck,
                                                      const std::string& path) override {
    try {
      auto loaded = dj_load_with_analysis(state_, deck, path);
      if (!loaded) return std::unexpected(loaded.error());
      return {};
    } catch (const std::system_error& e) {
      return std::unexpected(std::string(e.what()));
    }
  }

  void publish_state(std::optional<std::string> error) override {
    publish_automix_state(state_, *runner_, *summaries_, std::move(error));
  }

  Guarded<dj::AutomixRunner>& runner() { return *runner_; }

 private:
  void post(dj::EngineCommand command) {
    (void)dj::engine_push_command(*engine_, std::move(command));
  }
  void deck(std::uint8_t d, dj::DeckCommand command) {
    post(dj::cmd::ToDeck{d, std::move(command)});
  }

  // The load has its own thread, so execute returns without waiting for the file. The captured
  // shared_from_this keeps this object alive until the load ends, even if the set's handle has
  // gone by then; it therefore needs a HostRunner made with make_shared.
  void run(const am::LoadTrack& a) {
    try {
      state_.start_worker("dj-automix-load",
                          [self = shared_from_this(), path = a.path, d = a.deck](std::stop_token) {
                            pthread_setname_np(pthread_self(), "dj-automix-load");
                            dj::automix_load_next(*self, *self->runner_, d, path);
                          });
    } catch (const std::system_error& e) {
      logf("dj-automix", "failed to spawn load thread: {}", e.what());
    }
  }
  void run(const am::Play& a) { deck(a.deck, dj::cmd::Play{}); }
  void run(const am::Pause& a) { deck(a.deck, dj::cmd::Pause{}); }
  void run(const am::Seek& a) { deck(a.deck, dj::cmd::Seek{a.secs}); }
  void run(const am::SetRate& a) { deck(a.deck, dj::cmd::SetRate{a.rate}); }
  void run(const am::SetFader& a) { deck(a.deck, dj::cmd::SetFader{a.level}); }
  void run(const am::SetLowEq& a) { deck(a.deck, dj::cmd::SetEq{0, a.gain_db}); }
  void run(const am::SetCrossfader& a) { post(dj::cmd::SetCrossfader{a.position}); }
  void run(const am::SetCrossfaderCurve& a) { post(dj::cmd::SetCrossfaderCurve{a.curve}); }
  // A deck that can't be synced is only logged, and the set plays on at the rate the deck has.
  void run(const am::SyncToMaster& a) {
    if (auto synced = sync_deck_to_master(*engine_, a.deck); !synced) {
      logf("dj-automix", "sync failed on deck {}: {}", a.deck, synced.error());
    }
  }
  void run(const am::PublishState&) { publish_state(std::nullopt); }

  // The runner thread and the loads it starts are joined before the host goes.
  DjHostState& state_;
  DjEngineRef engine_;
  RunnerRef runner_;
  SummariesRef summaries_;
};

// Takes the stored handle out, reservation or runner.
std::optional<AutomixRunnerHandle> take_runner(DjHostState& state) {
  // The handle leaves the slot by value, so its destructor, which waits for the thread, runs in
  // the caller after this lock is released.
  auto slot = state.automix_runner.lock();
  return std::exchange(*slot, std::nullopt);
}

// Clears the reservation whose stop flag is `token`, if it is still the stored handle.
void drop_reservation(DjHostState& state, const dj::AtomicFlag& token) {
  // Declared before the lock so that it is destroyed after it: the handle goes when the slot is
  // free again.
  std::optional<AutomixRunnerHandle> gone;
  auto slot = state.automix_runner.lock();
  auto& held = *slot;
  // Flags are compared by address. A reservation that a later start has stored has its own flag
  // and is left alone.
  if (held && held->stop == token) gone = std::exchange(held, std::nullopt);
}

}  // namespace

dj::DeckLoads decks_loading(DjHostState& state) {
  return {state.loads_under_way[0].load() > 0, state.loads_under_way[1].load() > 0};
}

fs::path catalog_db_path(DjHostState& state) {
  return state.db().lock()->db_path;
}

// Sends the same keys as publish_automix_state, with nulls and an empty list, so that nothing of
// the last set stays on show.
void emit_automix_idle(DjHostState& state, std::optional<std::string> error, bool resumable) {
  ordered_json j;
  j["running"] = false;
  j["phase"] = "idle";
  for (const char* key : {"current_deck", "current_filepath", "next_filepath",
                          "transition_start_secs", "transition_duration_secs", "transition"}) {
    j[key] = nullptr;
  }
  j["upcoming"] = ordered_json::array();
  j["error"] = opt_json(error);
  j["resumable"] = resumable;
  state.events().emit(kAutomixStateEvent, j);
}

void publish_automix_state(DjHostState& state, Guarded<dj::AutomixRunner>& runner,
                           AutomixSummaries& summaries, std::optional<std::string> error) {
  // The status is copied out and the runner's lock released before the summaries are locked, so
  // the two are not held together here.
  const dj::AutomixStatus status =
      runner.with([](dj::AutomixRunner& r) { return dj::automix_status(r); });
  auto map = summaries.lock();
  ordered_json j;
  j["running"] = true;
  j["phase"] = dj::automix_phase_name(status.phase);
  j["current_deck"] = status.current_deck;
  j["current_filepath"] = opt_json(status.current_filepath);
  j["next_filepath"] = opt_json(status.next_filepath);
  j["transition_start_secs"] = opt_json(status.transition_start_secs);
  j["transition_duration_secs"] = opt_json(status.transition_duration_secs);
  j["transition"] = status.transition_style
                        ? ordered_json(dj::transition_style_name(*status.transition_style))
                        : ordered_json(nullptr);
  j["upcoming"] = ordered_json::array();
  for (const auto& path : status.upcoming) {
    auto it = map->find(path);
    j["upcoming"].push_back(to_json(it != map->end() ? it->second : bare_summary(path)));
  }
  j["error"] = opt_json(error);
  j["resumable"] = false;
  state.events().emit(kAutomixStateEvent, j);
}

// Keeps what is left of the set, in playing order and without repeats, and what has been played.
// With queue a, b, c, d, e and index 2, a and b count as played. If the status then gives current
// c, next d and upcoming d, e, the resume queue becomes c, d, e.
void save_automix_resume_point(DjHostState& state, Guarded<dj::AutomixRunner>& runner) {
  dj::AutomixStatus status;
  std::vector<std::string> played;
  runner.with([&](dj::AutomixRunner& r) {
    status = dj::automix_status(r);
    // index is limited to the queue's size, so an index past the end marks the whole queue as
    // played and reads nothing beyond it.
    const std::size_t end = std::min(r.index, r.queue.size());
    for (std::size_t i = 0; i < end; ++i) played.push_back(r.queue[i].filepath);
  });
  *state.played_break_paths.lock() = std::move(played);
  std::vector<std::string> resume;
  auto add = [&](const std::string& p) {
    if (std::find(resume.begin(), resume.end(), p) == resume.end()) resume.push_back(p);
  };
  if (status.current_filepath) add(*status.current_filepath);
  if (status.next_filepath) add(*status.next_filepath);
  for (const auto& p : status.upcoming) add(p);
  auto queue = state.resume_queue.lock();
  // An empty list is stored as no queue at all, because resumable() asks only whether a value is
  // there.
  if (resume.empty()) {
    queue->reset();
  } else {
    *queue = std::move(resume);
  }
}

// Works in a fixed order: reserve the slot, plan, open the engine, execute the opening actions,
// start the thread, then swap the reservation for the real handle. Each error return after the
// reservation drops it first; one left behind would make later starts report that automix is
// already running.
std::expected<AutomixPlan, std::string> spawn_automix_runner(
    DjHostState& state, const std::vector<std::string>& paths,
    const std::optional<std::string>& start) {
  // The reservation keeps a second start out while this one plans and opens the engine without
  // holding the slot's lock (the emitter's idle check takes it while the engine slot is held).
  std::optional<AutomixRunnerHandle> finished_runner;
  AutomixRunnerHandle reservation;
  // Copied before the reservation is moved into the slot, which empties the local one. The pointer
  // later tells whether the slot still holds this start's reservation.
  const dj::AtomicFlag token = reservation.stop;
  {
    auto slot = state.automix_runner.lock();
    // Passes for an empty slot and for a handle whose thread has ended; another start's
    // reservation counts as live and is refused.
    if (automix_runner_live(*slot))
      return std::unexpected(std::string("Automix is already running"));
    finished_runner = std::exchange(*slot, std::move(reservation));
  }
  finished_runner.reset();  // its thread has ended; this joins it

  const fs::path db_path = catalog_db_path(state);
  AutomixPlan plan = build_automix_plan(state, db_path, paths, start, 0, std::nullopt);
  if (plan.queue.empty()) {
    drop_reservation(state, token);
    return std::unexpected(std::string("No playable tracks in the playlist"));
  }
  state.engine_wanted.store(true);
  std::expected<DjEngineRef, std::string> engine;
  // A std::system_error is turned into an ordinary failure here so that the reservation is dropped
  // below.
  try {
    engine = dj_engine_setup(state);
  } catch (const std::system_error& e) {
    engine = std::unexpected(std::string(e.what()));
  }
  if (!engine) {
    drop_reservation(state, token);
    return std::unexpected(engine.error());
  }

  // Stays local until the thread runs. On an early return its destructor raises the stop flag, and
  // there is no thread to join yet.
  AutomixRunnerHandle handle;
  for (const auto& t : plan.queue) {
    handle.summaries->lock()->insert_or_assign(t.filepath, automix_track_summary(t));
  }
  auto host = std::make_shared<HostRunner>(state, *engine, handle.runner, handle.summaries);
  {
    // A fade-out still under way (a turn that began a moment ago) would pause the set it is
    // starting. Not once a turn has taken the reservation: that turn's own fade must run.
    auto slot = state.automix_runner.lock();
    if (const auto& held = *slot; held && held->stop == token)
      cancel_master_fade_out(state, **engine);
  }
  std::vector<dj::AutomixAction> actions;
  handle.runner->with([&](dj::AutomixRunner& r) {
    r = dj::AutomixRunner{};
    r.queue = plan.queue;
    r.running = true;
    // Read before the snapshot: a load that ends between the two still counts as under way. The
    // other way round, the snapshot could show the deck's old track while no load was reported.
    const dj::DeckLoads loading = decks_loading(state);
    const dj::EngineSnapshot snap = dj::engine_read_snapshot(**engine);
    // front() is valid because an empty plan has already returned.
    const std::string& first = r.queue.front().filepath;
    // A deck with a load under way is about to hold something else.
    auto holds_first = [&](int d) {
      const auto& deck = snap.decks[d];
      return !loading[d] && deck.track && deck.track->source_key == first;
    };
    auto plays_first = [&](int d) {
      return holds_first(d) && snap.decks[d].state == dj::DeckSnapshotState::Playing;
    };
    float crossfader = 0.0f;
    // If the first track is already playing, the set takes over that deck without a seek or a
    // load, so the music isn't interrupted. Deck 0 wins if both play it.
    if (plays_first(0)) {
      r.current_deck = 0;
    } else if (plays_first(1)) {
      r.current_deck = 1;
      crossfader = 1.0f;
    } else {
      // Deck A, unless a load under way there would land after the set had begun and stop it:
      // then deck B. With loads under way on both, the runner waits for them.
      const std::uint8_t d = loading[0] && !loading[1] ? 1 : 0;
      // Loads under way of {true, false} give deck 1 and crossfader 1.0; {false, false}, {false,
      // true} and {true, true} give deck 0 and 0.0. Only with {true, true} is the chosen deck
      // itself loading, and then neither a seek nor a load is added.
      r.current_deck = d;
      crossfader = static_cast<float>(d);
      r.starting = true;
      if (holds_first(d)) {
        // Already there: start it from the top. Loading it again would race the first pass,
        // which plays the deck it sees holding the track, and the late load would stop it.
        actions.push_back(am::Seek{d, 0.0});
      } else if (!loading[d]) {
        r.start_load_requested = true;
        actions.push_back(am::LoadTrack{first, d});
      }
    }
    // These apply to all the cases above, so the set begins from known mixer positions whatever
    // was left on the desk.
    actions.push_back(am::SetCrossfaderCurve{dj::CrossfaderCurve::ConstantPower});
    actions.push_back(am::SetFader{0, 1.0f});
    actions.push_back(am::SetFader{1, 1.0f});
    // The low band is the runner's (its bass swaps): a set stopped while it had one deck's bass
    // cut leaves it cut, and the track on that deck would play on without it.
    actions.push_back(am::SetLowEq{0, 0.0f});
    actions.push_back(am::SetLowEq{1, 0.0f});
    actions.push_back(am::SetCrossfader{crossfader});
    actions.push_back(am::PublishState{});
    // A single track has no next one to load, so such a set begins in its last phase.
    r.phase = r.queue.size() == 1 ? dj::AutomixPhase::EndOfSet : dj::AutomixPhase::LoadingNext;
  });
  // Executed before the thread exists, so the opening commands are pushed ahead of those the
  // runner thread sends.
  host->execute(std::move(actions));
  state.automix_undo_order.lock()->reset();

  try {
    // The thread holds its own references to the host and both flags, so they remain valid after
    // the handle has moved into the slot or gone.
    handle.thread = state.start_thread(
        "dj-automix", [host, stop = handle.stop, finished = handle.finished](std::stop_token) {
          pthread_setname_np(pthread_self(), "dj-automix");
          dj::automix_tick(*stop, *host, host->runner());
          // From here the handle no longer counts as live, and the next start may replace it.
          finished->store(true);
        });
  } catch (const std::system_error& e) {
    drop_reservation(state, token);
    return std::unexpected(fmt::format("failed to spawn automix runner: {}", e.what()));
  }
  {
    auto slot = state.automix_runner.lock();
    // The move assignment is allowed because a reservation has no thread; assigning over a
    // joinable std::thread would terminate the program. The slot then holds the handle's own stop
    // flag, so the token no longer matches.
    if (auto& held = *slot; held && held->stop == token) {
      held = std::move(handle);
      return plan;
    }
  }
  // Stopped while it was starting (a turn began, say): the new set ends before it plays on.
  handle.stop->store(true);
  // The local handle is destroyed on return and waits for the thread, with the slot's lock already
  // released. The caller still gets the plan as a success.
  return plan;
}

std::expected<AutomixPlan, std::string> start_automix_with(
    DjHostState& state, const std::optional<std::string>& start) {
  const fs::path db_path = catalog_db_path(state);
  const bool allow = read_allow_same_artist(state.db());
  // A failed re-plan doesn't prevent the start: the playlist is then used as it stands in the
  // catalog. The paths are read afterwards so that a new order takes effect.
  if (auto replanned = plan_break_playlist(state, db_path, start, std::nullopt, allow);
      !replanned) {
    logf("dj-automix", "re-plan before start failed: {}", replanned.error());
  }
  auto paths = break_playlist_paths(db_path);
  if (!paths) return std::unexpected(paths.error());
  return spawn_automix_runner(state, *paths, start);
}

// The resume point is saved before the handle goes, because the queue and index live in the runner
// it holds. The idle state is sent after the join, so the runner thread can't follow it with a
// running state. A runner that has already ended is treated the same way while its handle is
// stored. False means that the slot was empty and nothing was sent.
bool reset_automix_idle(DjHostState& state) {
  std::optional<AutomixRunnerHandle> handle = take_runner(state);
  if (!handle) return false;
  // A reservation has no set yet, so there is no resume point to keep; its starter sees it gone
  // and stops what it started.
  if (!handle->reservation()) save_automix_resume_point(state, *handle->runner);
  handle.reset();  // sets the stop flag and joins the thread
  emit_automix_idle(state, std::nullopt, resumable(state));
  return true;
}

// The interface gets an idle state from this call even if no set was stored, and gets it once in
// either case.
void stop_automix(DjHostState& state) {
  if (!reset_automix_idle(state)) emit_automix_idle(state, std::nullopt, resumable(state));
}

// Ends the set but leaves the deck that is heard playing. Without an engine only the runner is
// stopped and the resume point kept.
std::expected<void, std::string> automix_panic(DjHostState& state) {
  std::optional<AutomixRunnerHandle> handle = take_runner(state);
  if (!handle) return std::unexpected(std::string(kAutomixNotRunning));
  save_automix_resume_point(state, *handle->runner);
  if (auto engine = dj_engine_handle(state)) {
    auto host = std::make_shared<HostRunner>(state, *engine, handle->runner, handle->summaries);
    std::uint8_t on_air = 0;
    handle->runner->with([&](dj::AutomixRunner& r) {
      const dj::EngineSnapshot snap = dj::engine_read_snapshot(**engine);
      // The middle counts as deck 1: 0.5 gives 1, 0.49 gives 0.
      on_air = snap.crossfader >= 0.5f ? 1 : 0;
      r.current_deck = on_air;
      r.halted = true;
      r.rate_glide.reset();
    });
    const std::uint8_t other = 1 - on_air;
    // With deck 1 on air the crossfader goes to 1.0, and deck 0 is paused and returns to rate 1.0.
    // The rate of the deck on air isn't touched, so its tempo doesn't jump. Both low bands are
    // restored, since a bass swap may have been cut short.
    host->execute({am::SetCrossfader{on_air == 1 ? 1.0f : 0.0f}, am::Pause{other},
                   am::SetLowEq{0, 0.0f}, am::SetLowEq{1, 0.0f}, am::SetRate{other, 1.0f},
                   am::PublishState{}});
  }
  handle.reset();
  emit_automix_idle(state, std::nullopt, resumable(state));
  return {};
}

// Only raises transition_now and sends the engine nothing. The request is dropped, still with
// success, when the set is halted, a transition is running or no track follows: with 3 tracks and
// index 2, 2 + 1 < 3 is false.
std::expected<void, std::string> automix_skip_next(DjHostState& state) {
  auto slot = state.automix_runner.lock();
  const auto& held = *slot;
  if (!held) return std::unexpected(std::string(kAutomixNotRunning));
  held->runner->with([](dj::AutomixRunner& r) {
    if (!r.halted && r.phase != dj::AutomixPhase::Transitioning && r.index + 1 < r.queue.size()) {
      r.transition_now = true;
    }
  });
  return {};
}

// nullopt also while a start is only reserved, whose queue is still empty, and when index has
// passed the end.
std::optional<std::string> automix_current_track_path(DjHostState& state) {
  auto slot = state.automix_runner.lock();
  const auto& held = *slot;
  if (!held) return std::nullopt;
  return held->runner->with([](dj::AutomixRunner& r) -> std::optional<std::string> {
    if (r.index < r.queue.size()) return r.queue[r.index].filepath;
    return std::nullopt;
  });
}

// Puts a new analysis into the stored set. The slot stays locked to the end, so the handle can't
// be taken away before the state is published.
void refresh_automix_track(DjHostState& state, const std::string& filepath,
                           const catalog::TrackAnalysisRow& row) {
  auto slot = state.automix_runner.lock();
  const auto& held = *slot;
  if (!held) return;
  dj::AutomixTrack track = automix_track_from_analysis(filepath, row);
  const bool found = held->runner->with([&](dj::AutomixRunner& r) {
    auto it = std::find_if(r.queue.begin(), r.queue.end(),
                           [&](const dj::AutomixTrack& t) { return t.filepath == filepath; });
    if (it == r.queue.end()) return false;
    *it = track;
    const auto at = static_cast<std::size_t>(it - r.queue.begin());
    // Only the current and the next track shape the coming transition. With index 2 in phase Cued,
    // a new row for track 3 clears the transition and goes back to LoadingNext, while one for
    // track 4 just replaces its entry. A transition already running is left as it is.
    const bool near = at == r.index || at == r.index + 1;
    if (near && (r.phase == dj::AutomixPhase::LoadingNext || r.phase == dj::AutomixPhase::Cued)) {
      r.transition.reset();
      r.rate_sent = false;
      r.publish_pending = true;
      r.phase = dj::AutomixPhase::LoadingNext;
    }
    return true;
  });
  if (!found) return;
  // The summaries' lock lasts for this statement only; publish_automix_state locks them again.
  held->summaries->lock()->insert_or_assign(filepath, automix_track_summary(track));
  publish_automix_state(state, *held->runner, *held->summaries, std::nullopt);
}

// Brings a stored set into line with the changed playlist. The slot isn't held while the catalog
// is read, so it is looked at again afterwards: the set may have been stopped meanwhile.
void deck_playlist_store(DjHostState& state) {
  state.automix_undo_order.lock()->reset();
  if (!state.automix_runner.lock()->has_value()) return;
  const fs::path db_path = catalog_db_path(state);
  auto paths = break_playlist_paths(db_path);
  if (!paths) return;
  auto [candidates, skipped] = read_automix_candidates(state, db_path, *paths);

  auto slot = state.automix_runner.lock();
  const auto& held = *slot;
  if (!held) return;
  {
    // Summaries are made before requeue_automix_set takes the candidates by move. Existing entries
    // aren't removed, so a track that leaves the playlist keeps its summary.
    auto map = held->summaries->lock();
    for (const auto& c : candidates) map->insert_or_assign(c.filepath, automix_track_summary(c));
  }
  held->runner->with([&](dj::AutomixRunner& r) {
    if (!r.halted && r.index < r.queue.size()) dj::requeue_automix_set(r, std::move(candidates));
  });
  publish_automix_state(state, *held->runner, *held->summaries, std::nullopt);
}

}  // namespace orv::app
