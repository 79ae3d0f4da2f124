#pragma once
// The automix plan over the break playlist (deck 0's playlist, repeated paths dropped): each
// file as a candidate built from its cached analysis (or bare, and queued for analysis), an
// order with a transition between neighbours, and the order written back into the playlist
// with the previous one kept for one level of undo.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/dj/dj_host.hpp"
#include "catalog/dj_stores.hpp"
#include "dj/automix/automix_track.hpp"

namespace orv::app {

inline constexpr std::string_view kAllowSameArtistKey = "automix_allow_same_artist";

struct AutomixPlanTransition {
  std::string from_filepath;
  std::string to_filepath;
  double start_at_secs = 0.0;
  double duration_secs = 0.0;
  std::optional<std::uint32_t> duration_beats;
  dj::TransitionStyle style = dj::TransitionStyle::PlainFade;
  bool eq_bass_swap = false;
};

struct AutomixPlan {
  std::vector<dj::AutomixTrack> queue;  // play order; not shown
  std::vector<AutomixTrackSummary> tracks;
  std::vector<AutomixPlanTransition> transitions;
  std::vector<std::string> skipped;
  std::string seed;  // 16 hex digits, or empty when the given order was kept
};

nlohmann::ordered_json to_json(const AutomixTrackSummary& summary);
// {"tracks","transitions","skipped","seed"}.
nlohmann::ordered_json serialize_automix_plan(const AutomixPlan& plan);

std::expected<std::vector<catalog::DeckTrack>, std::string> read_break_playlist(
    const std::filesystem::path& db_path);
std::expected<std::vector<std::string>, std::string> break_playlist_paths(
    const std::filesystem::path& db_path);

dj::AutomixTrack automix_track_from_analysis(const std::string& path,
                                             const catalog::TrackAnalysisRow& row);
AutomixTrackSummary automix_track_summary(const dj::AutomixTrack& track);

// Candidates in the order of `paths`, and the paths that could not be examined.
std::pair<std::vector<dj::AutomixTrack>, std::vector<std::string>> read_automix_candidates(
    DjHostState& state, const std::filesystem::path& db_path,
    const std::vector<std::string>& paths);

// `allow_same_artist` absent: the given order, rotated so the start comes first; present: the
// planner's order for that seed.
AutomixPlan build_automix_plan(DjHostState& state, const std::filesystem::path& db_path,
                               const std::vector<std::string>& paths,
                               const std::optional<std::string>& start, std::uint64_t seed,
                               std::optional<bool> allow_same_artist);

// Plans the break playlist (a drawn seed when none is given) and writes the order back.
// "Stop Automix before re-planning the playlist" while a set runs.
std::expected<AutomixPlan, std::string> plan_break_playlist(DjHostState& state,
                                                            const std::filesystem::path& db_path,
                                                            const std::optional<std::string>& start,
                                                            std::optional<std::uint64_t> seed,
                                                            bool allow_same_artist);

// Deck 0's rows in the order of `paths` (first remaining row of each), then the rest as they were.
std::expected<void, std::string> reorder_break_playlist(DjHostState& state,
                                                        const std::filesystem::path& db_path,
                                                        const std::vector<std::string>& paths);

// "true" in any letter case, or "1".
bool read_allow_same_artist(DbStateCell& db);

}  // namespace orv::app
