#pragma once
// Break music: automix playing the break playlist between singers. It resumes a set a turn cut
// short, skips to the next break track, and ends with a fade of the DJ master (30 raised-cosine
// steps on a thread of their own) after which both decks pause and the master gain is put back.
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/commands/turns.hpp"
#include "app/dj/automix_plan.hpp"
#include "app/dj/dj_host.hpp"

namespace orv::app {

struct BreakMusicStatus {
  std::optional<std::string> current_path;  // deck A's file when it plays, else deck B's
  bool automix_running = false;
  bool deck_playing = false;
  bool resumable = false;
};
BreakMusicStatus break_music_status(DjHostState& state);

// `paths` without the tracks the last stopped set had played (`keep` stays); all of them when
// nothing would remain.
std::vector<std::string> unplayed_break_paths(DjHostState& state,
                                              const std::vector<std::string>& paths,
                                              const std::optional<std::string>& keep);

// Pauses the decks at once (secs <= 0) or after a master fade over `secs`. False when no deck
// plays on a running engine.
bool lullmix_stop_with_fade(DjHostState& state, double secs);
// Ends a fade-out under way before it pauses the decks and puts back the gain it would have
// restored. False when none was running.
bool cancel_master_fade_out(DjHostState& state, dj::DjEngine& engine);
// The fade thread's body; `start` is the gain faded from, `restore` the one put back. A stop
// request (the host closing) ends it between two steps.
void fade_out_and_pause(DjHostState& state, std::stop_token stop, double secs,
                        std::uint64_t generation, float start, float restore);

// The commands' work: the answer texts, or the error texts.
std::expected<std::string, std::string> lullmix_play(DjHostState& state);
std::expected<std::string, std::string> lullmix_skip(DjHostState& state);
std::string lullmix_stop(DjHostState& state, double crossfade_secs);
std::expected<AutomixPlan, std::string> automix_resume(DjHostState& state,
                                                       const std::optional<std::string>& start);

// What a turn start sees of break music.
std::shared_ptr<BreakMusicHost> make_break_music_host(const std::shared_ptr<DjHostState>& state);

}  // namespace orv::app
