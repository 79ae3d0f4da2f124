/*
 * Starts, skips, resumes and stops break music, and fades the master out before pausing the decks.
 * The play, skip and stop calls combine break_music_status, the stored resume point and the
 * automix runner. A fade runs on its own thread and shares two fields with the rest:
 * master_fade_restore, the gain to come back to, and master_fade_generation, which tells a fade
 * thread that it has been replaced or cancelled. Both are changed under the lock of
 * master_fade_restore.
 */
#include "app/dj/break_music.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <system_error>

#include "app/dj/automix_host.hpp"
#include "dj/engine/snapshot.hpp"

namespace orv::app {

namespace {

constexpr std::string_view kEmptyPlaylist =
    "Lullmix playlist is empty \xe2\x80\x94 add tracks on the Lullmix tab";

// Without a current engine the command is dropped.
void post_to_engine(DjHostState& state, dj::EngineCommand command) {
  if (DjEngineRef engine = state.engine.current()) {
    (void)dj::engine_push_command(*engine, std::move(command));
  }
}

// A turn start's view of break music.
class DjBreakMusicHost final : public BreakMusicHost {
 public:
  // The weak pointer does not keep the DJ state alive. Once that is gone, no deck counts as
  // playing and a stop does nothing.
  explicit DjBreakMusicHost(std::weak_ptr<DjHostState> state) : state_(std::move(state)) {}
  bool any_deck_playing() override {
    auto s = state_.lock();
    return s && break_music_status(*s).deck_playing;
  }
  void stop_for_turn(double fade_secs) override {
    auto s = state_.lock();
    if (!s) return;
    // The runner goes first, because it would otherwise go on acting on the decks during the fade.
    reset_automix_idle(*s);
    lullmix_stop_with_fade(*s, fade_secs);
  }

 private:
  std::weak_ptr<DjHostState> state_;
};

}  // namespace

BreakMusicStatus break_music_status(DjHostState& state) {
  BreakMusicStatus status;
  // The lock ends with this statement, before the engine is taken, in keeping with the lock order.
  status.automix_running = automix_runner_live(*state.automix_runner.lock());
  std::optional<dj::EngineSnapshot> snap;
  if (DjEngineRef engine = state.engine.current(); engine && engine_is_running(*engine)) {
    snap = dj::engine_read_snapshot(*engine);
  }
  if (snap) {
    const bool a = snap->decks[0].state == dj::DeckSnapshotState::Playing;
    const bool b = snap->decks[1].state == dj::DeckSnapshotState::Playing;
    auto loaded = state.loaded_paths.lock();
    const auto& deck_a = (*loaded)[0];
    const auto& deck_b = (*loaded)[1];
    // When both decks play, as in a crossfade, deck 0's path is reported. A playing deck without a
    // loaded path leaves the choice to the other, yet still counts for deck_playing.
    if (a && deck_a) {
      status.current_path = *deck_a;
    } else if (b && deck_b) {
      status.current_path = *deck_b;
    }
    status.deck_playing = a || b;
  }
  status.resumable = state.resume_queue.lock()->has_value();
  return status;
}

// With paths A, B, C and A, B played, the result is C, or A, C when keep is A. Once everything has
// been played the full list comes back, so a set can begin again.
std::vector<std::string> unplayed_break_paths(DjHostState& state,
                                              const std::vector<std::string>& paths,
                                              const std::optional<std::string>& keep) {
  const std::vector<std::string> played = *state.played_break_paths.lock();
  std::vector<std::string> out;
  for (const auto& p : paths) {
    if (p == keep || std::find(played.begin(), played.end(), p) == played.end()) out.push_back(p);
  }
  if (out.empty()) return paths;
  return out;
}

// True means that something was playing and its stop is under way, not that the decks are already
// paused.
bool lullmix_stop_with_fade(DjHostState& state, double secs) {
  DjEngineRef engine = state.engine.current();
  if (!engine || !engine_is_running(*engine)) return false;
  const dj::EngineSnapshot snap = dj::engine_read_snapshot(*engine);
  if (snap.decks[0].state != dj::DeckSnapshotState::Playing &&
      snap.decks[1].state != dj::DeckSnapshotState::Playing) {
    return false;
  }
  if (secs <= 0.0) {
    (void)dj::engine_push_command(*engine, dj::cmd::PauseAll{});
    return true;
  }
  // If a fade from 0.8 is replaced when the gain has reached 0.3, start is 0.3 and restore stays
  // 0.8: the new fade goes on from the present level without a jump.
  const float start = dj::engine_read_snapshot(*engine).master_gain;
  float restore = start;
  std::uint64_t generation = 0;
  {
    // A fade that replaces a running one puts back the gain the first one started from.
    auto kept = state.master_fade_restore.lock();
    std::optional<float>& first_start = *kept;
    if (first_start) restore = *first_start;
    first_start = restore;
    // fetch_add returns the old value, so the sum is this fade's own number. An older fade thread
    // sees the mismatch at its next check and leaves without pausing the decks.
    generation = state.master_fade_generation.fetch_add(1) + 1;
  }
  try {
    // The worker keeps a reference to the state, so it must have ended before the state is
    // destroyed.
    state.start_worker("dj-fade", [&state, secs, generation, start, restore](std::stop_token stop) {
      fade_out_and_pause(state, stop, secs, generation, start, restore);
    });
  } catch (const std::system_error&) {
    // No thread for the fade: the music stops at once, at the gain it is to come back with.
    post_to_engine(state, dj::cmd::PauseAll{});
    post_to_engine(state, dj::cmd::SetMasterGain{restore});
    auto kept = state.master_fade_restore.lock();
    // A newer fade may have taken over since the lock was released, and its kept gain must stay.
    if (state.master_fade_generation.load() == generation) kept->reset();
  }
  return true;
}

// Lowers the gain along half a cosine in 30 steps, so 3 seconds means 0.1 seconds per step.
void fade_out_and_pause(DjHostState& state, std::stop_token stop, double secs,
                        std::uint64_t generation, float start, float restore) {
  // A day per step at most keeps absurd lengths from overflowing the wait.
  const double step_secs = std::min(std::max(secs / 30.0, 0.001), 86400.0);
  const auto step = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double>(step_secs));
  // Each step is checked and posted under the lock that a gain change or a starting set takes to
  // end the fade, so no step lands after the gain they post. The engine slot is read before it.
  for (int i = 1; i <= 30; ++i) {
    if (!ThreadGroup::sleep_for(stop, step)) return;
    // From a start of 0.8, step 15 gives 0.4 and step 30 gives 0.
    const float v =
        (std::cos(static_cast<float>(i) / 30.0f * std::numbers::pi_v<float>) + 1.0f) * 0.5f * start;
    const DjEngineRef engine = state.engine.current();
    auto kept = state.master_fade_restore.lock();
    if (state.master_fade_generation.load() != generation) return;
    if (engine) (void)dj::engine_push_command(*engine, dj::cmd::SetMasterGain{v});
  }
  const DjEngineRef engine = state.engine.current();
  auto kept = state.master_fade_restore.lock();
  if (state.master_fade_generation.load() != generation) return;
  // The pause is pushed ahead of the gain, so the music does not come back at full level before it
  // stops.
  if (engine) {
    (void)dj::engine_push_command(*engine, dj::cmd::PauseAll{});
    (void)dj::engine_push_command(*engine, dj::cmd::SetMasterGain{restore});
  }
  // Cleared even without an engine, because a value here tells lullmix_play and
  // cancel_master_fade_out that a fade is still pending.
  kept->reset();
}

bool cancel_master_fade_out(DjHostState& state, dj::DjEngine& engine) {
  auto kept = state.master_fade_restore.lock();
  const std::optional<float>& restore = *kept;
  if (!restore) return false;
  // Raising the number under the lock makes the fade thread's next check fail, so it posts neither
  // another step nor the pause; the decks play on.
  state.master_fade_generation.fetch_add(1);
  (void)dj::engine_push_command(engine, dj::cmd::SetMasterGain{*restore});
  // restore refers into this same optional, so clearing it has to wait until the gain has been
  // posted.
  kept->reset();
  return true;
}

std::expected<std::string, std::string> lullmix_play(DjHostState& state) {
  auto paths = break_playlist_paths(catalog_db_path(state));
  if (!paths) return std::unexpected(paths.error());
  // Decks fading out to a pause (a turn began a moment ago) are not music that plays on: the
  // set started here ends that fade. Asked before the decks are, so a fade that ends in between
  // shows as paused decks rather than as music playing on.
  const bool fading_out = state.master_fade_restore.lock()->has_value();
  const BreakMusicStatus status = break_music_status(state);
  if (status.automix_running) return std::unexpected("Lullmix automix is already running");
  if (status.deck_playing && !fading_out) return std::unexpected("Lullmix is already playing");
  if (paths->empty()) return std::unexpected(std::string(kEmptyPlaylist));
  if (status.resumable) {
    auto resumed = spawn_automix_runner(state, unplayed_break_paths(state, *paths, std::nullopt),
                                        std::nullopt);
    // Dropped whether or not the set started; after a failure the code below plans a new set
    // instead.
    state.resume_queue.lock()->reset();
    if (resumed) {
      return fmt::format("Lullmix automix resumed ({} tracks)", resumed->queue.size());
    }
  }
  auto started = start_automix_with(state, std::nullopt);
  if (!started) return std::unexpected(started.error());
  return fmt::format("Lullmix automix started ({} tracks)", started->queue.size());
}

std::expected<std::string, std::string> lullmix_skip(DjHostState& state) {
  auto paths = break_playlist_paths(catalog_db_path(state));
  if (!paths) return std::unexpected(paths.error());
  const BreakMusicStatus status = break_music_status(state);
  if (status.automix_running) {
    if (auto skipped = automix_skip_next(state); !skipped) return std::unexpected(skipped.error());
    return std::string("Skipping to the next Lullmix track");
  }
  if (paths->empty()) return std::unexpected(std::string(kEmptyPlaylist));
  // With A, B, C the track after B is C. If the current track is the last one, is not in the
  // playlist or is unknown, the first track is taken.
  std::string next = paths->front();
  if (status.current_path) {
    auto it = std::find(paths->begin(), paths->end(), *status.current_path);
    if (it != paths->end() && it + 1 != paths->end()) next = *(it + 1);
  }
  // Decks playing without a running set are paused first, so the new set does not start over them.
  if (status.deck_playing) post_to_engine(state, dj::cmd::PauseAll{});
  state.resume_queue.lock()->reset();
  auto started = start_automix_with(state, next);
  if (!started) return std::unexpected(started.error());
  return std::string("Started Lullmix automix at the next track");
}

std::string lullmix_stop(DjHostState& state, double crossfade_secs) {
  const bool stopped = reset_automix_idle(state);
  // Called in its own statement because inside the || below it would not run once a runner had
  // been stopped.
  const bool faded = lullmix_stop_with_fade(state, crossfade_secs);
  return stopped || faded ? "Break music stopped (fading out)" : "No break music is playing";
}

std::expected<AutomixPlan, std::string> automix_resume(DjHostState& state,
                                                       const std::optional<std::string>& start) {
  if (!state.resume_queue.lock()->has_value()) {
    return std::unexpected("Nothing to resume \xe2\x80\x94 start a set first");
  }
  auto playlist = break_playlist_paths(catalog_db_path(state));
  if (!playlist) return std::unexpected(playlist.error());
  std::vector<std::string> paths = unplayed_break_paths(state, *playlist, start);
  // unplayed_break_paths keeps a start that is in the playlist, so this adds one from outside it,
  // which spawn_automix_runner could not otherwise put first.
  if (start && std::find(paths.begin(), paths.end(), *start) == paths.end()) {
    paths.insert(paths.begin(), *start);
  }
  auto plan = spawn_automix_runner(state, paths, start);
  if (!plan) return std::unexpected(plan.error());
  // Cleared after success only, so a resume that failed can be tried again.
  state.resume_queue.lock()->reset();
  return plan;
}

std::shared_ptr<BreakMusicHost> make_break_music_host(const std::shared_ptr<DjHostState>& state) {
  return std::make_shared<DjBreakMusicHost>(state);
}

}  // namespace orv::app
