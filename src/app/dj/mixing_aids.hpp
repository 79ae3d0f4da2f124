#pragma once
// Two mixing aids worked from the engine's snapshot: beat sync (one deck takes the other's tempo
// and, when both play, its beat phase) and the crossfader autofade (thirty raised-cosine steps on
// a thread of their own, given up as soon as the crossfader is moved by hand).
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>

#include "app/dj/dj_host.hpp"

namespace orv::app {

struct SyncResult {
  float new_rate = 1.0f;
  double shift_secs = 0.0;  // 0 when the deck was not moved
};
nlohmann::ordered_json to_json(const SyncResult& result);

// A grid the sync can rely on: a beat interval above 0, set by hand or detected with a
// confidence of at least 0.18.
bool has_reliable_beat_grid(const dj::DeckTrackInfo& track);

// Syncs `deck` (0 or 1) to the other deck from one fresh snapshot: SetRate, then SeekBy when both
// decks play. The refusal texts, or the engine's text of a refused post.
std::expected<SyncResult, std::string> sync_deck_to_master(dj::DjEngine& engine, std::uint8_t deck);

inline constexpr int kFadeSteps = 30;

// The crossfader's value after step i of 30 from `start` to `target`.
float autofade_value(float start, float target, int step);

// Moves the crossfader to the far side of where it is (deck 1's side from below 0.5), over
// `fade_secs`; at once for a length of 0 or less. "DJ engine is not running" without an engine.
std::expected<void, std::string> dj_autofade(DjHostState& state, double fade_secs);

// The fade thread's body; a stop request (the host closing) ends it between two steps.
void autofade_crossfader(DjHostState& state, std::stop_token stop, double fade_secs,
                         std::uint64_t generation, float start, float target);

}  // namespace orv::app
