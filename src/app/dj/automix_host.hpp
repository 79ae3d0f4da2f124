#pragma once
// The automix runner as the DJ host runs it: starting a set (a "dj-automix" thread that reads
// the engine's snapshot ten times a second and carries out the runner's actions, with one
// "dj-automix-load" thread per track load), stopping it with its resume point kept, the
// "automix-state" event, and a running set following playlist changes and fresh analyses.
//
// Lock order: `automix_runner` before a runner's own lock or its summaries' lock, never while
// `engine` is held; the runner's own lock is released before the summaries' lock is taken.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/dj/automix_plan.hpp"
#include "app/dj/dj_host.hpp"

namespace orv::app {

inline constexpr std::string_view kAutomixStateEvent = "automix-state";
inline constexpr std::string_view kAutomixNotRunning = "Automix is not running";

std::filesystem::path catalog_db_path(DjHostState& state);
// Per deck: a track load is under way.
dj::DeckLoads decks_loading(DjHostState& state);

// Starts a set over `paths` in their order, rotated so `start` comes first when it is among
// them. "Automix is already running", "No playable tracks in the playlist", the engine start's
// text, or "failed to spawn automix runner: {}".
std::expected<AutomixPlan, std::string> spawn_automix_runner(
    DjHostState& state, const std::vector<std::string>& paths,
    const std::optional<std::string>& start);

// Re-plans the break playlist (a failure is only logged), then starts it in its stored order.
std::expected<AutomixPlan, std::string> start_automix_with(DjHostState& state,
                                                           const std::optional<std::string>& start);

// Stops the stored runner and keeps its resume point; the decks play on. False when there was
// none.
bool reset_automix_idle(DjHostState& state);
// reset_automix_idle, and the idle event even when no runner was stored.
void stop_automix(DjHostState& state);
// Stops at once: the deck on air stays at full crossfader, the other pauses.
std::expected<void, std::string> automix_panic(DjHostState& state);
// Asks the runner to start its transition now (on the next beat when beat-locked).
std::expected<void, std::string> automix_skip_next(DjHostState& state);

void save_automix_resume_point(DjHostState& state, Guarded<dj::AutomixRunner>& runner);
void publish_automix_state(DjHostState& state, Guarded<dj::AutomixRunner>& runner,
                           AutomixSummaries& summaries, std::optional<std::string> error);
// {"running": false, "phase": "idle", ...}
void emit_automix_idle(DjHostState& state, std::optional<std::string> error, bool resumable);

std::optional<std::string> automix_current_track_path(DjHostState& state);
// Puts a fresh analysis into the running set; the next transition is planned again when it
// concerns the current or the next track and the crossfade has not begun.
void refresh_automix_track(DjHostState& state, const std::string& filepath,
                           const catalog::TrackAnalysisRow& row);
// After a change of either deck's playlist: no undo any more, and a running set re-queued from
// the break playlist.
void deck_playlist_store(DjHostState& state);

}  // namespace orv::app
