/*
 * Turns the break playlist's paths into an ordered set with transitions, and stores that order.
 * Paths go through read_automix_candidates, which pairs files with their cached analysis, then
 * build_automix_plan, which picks the order and fills the plan. plan_break_playlist wraps both and
 * saves the result with reorder_break_playlist; build_automix_plan alone leaves the playlist as it
 * is, though it can set off analysis workers. Database errors on the playlist come back as text,
 * while a failed analysis lookup is just logged and costs the track its analysis, not its place.
 */
#include "app/dj/automix_plan.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "app/dj/analysis_worker.hpp"
#include "app/dj/dj_settings.hpp"
#include "app/dj/track_info.hpp"
#include "core/log.hpp"
#include "dj/analysis/waveform.hpp"
#include "dj/automix/ordering.hpp"
#include "dj/automix/seed.hpp"
#include "dj/automix/transitions.hpp"
#include "dj/playlists/deck_playlists.hpp"

namespace orv::app {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// An empty string counts as blank too, since all_of holds over nothing. The unsigned char
// parameter matters because isspace is undefined for negative values, which bytes of UTF-8 text
// can be.
bool blank(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); });
}

ordered_json transition_json(const AutomixPlanTransition& t) {
  ordered_json j;
  j["from_filepath"] = t.from_filepath;
  j["to_filepath"] = t.to_filepath;
  j["start_at_secs"] = t.start_at_secs;
  j["duration_secs"] = t.duration_secs;
  // An absent beat count is written as null, so the key is there in either case.
  j["duration_beats"] = t.duration_beats ? ordered_json(*t.duration_beats) : ordered_json(nullptr);
  j["transition"] = dj::transition_style_name(t.style);
  j["eq_bass_swap"] = t.eq_bass_swap;
  return j;
}

}  // namespace

ordered_json to_json(const AutomixTrackSummary& s) {
  ordered_json j;
  j["filepath"] = s.filepath;
  j["title"] = s.title;
  j["artist"] = s.artist;
  j["duration_secs"] = s.duration_secs;
  // JSON has no NaN or infinity, so a tempo that is not finite goes out as null, like a missing
  // one.
  j["bpm"] = s.bpm && std::isfinite(*s.bpm) ? ordered_json(*s.bpm) : ordered_json(nullptr);
  j["key_camelot"] = s.key_camelot ? ordered_json(*s.key_camelot) : ordered_json(nullptr);
  j["grid_usable"] = s.grid_usable;
  j["energy"] = s.energy;
  return j;
}

ordered_json serialize_automix_plan(const AutomixPlan& plan) {
  ordered_json j;
  j["tracks"] = ordered_json::array();
  for (const auto& t : plan.tracks) j["tracks"].push_back(to_json(t));
  j["transitions"] = ordered_json::array();
  for (const auto& t : plan.transitions) j["transitions"].push_back(transition_json(t));
  j["skipped"] = plan.skipped;
  j["seed"] = plan.seed;
  return j;
}

std::expected<std::vector<catalog::DeckTrack>, std::string> read_break_playlist(
    const fs::path& db_path) {
  auto conn = open_catalog_connection(db_path);
  if (!conn) return std::unexpected(conn.error());
  auto rows = catalog::load_deck_playlist(*conn, 0);
  if (!rows) return std::unexpected(rows.error().message);
  std::set<std::string, std::less<>> seen;
  std::vector<catalog::DeckTrack> out;
  for (auto& row : *rows) {
    // The set keeps its own copy of the path, so the row can be moved out afterwards. Rows A, B, A
    // give A, B, with the fields of the first A.
    if (seen.insert(row.filepath).second) out.push_back(std::move(row));
  }
  return out;
}

std::expected<std::vector<std::string>, std::string> break_playlist_paths(const fs::path& db_path) {
  auto rows = read_break_playlist(db_path);
  if (!rows) return std::unexpected(rows.error());
  std::vector<std::string> out;
  out.reserve(rows->size());
  for (auto& row : *rows) out.push_back(std::move(row.filepath));
  return out;
}

dj::AutomixTrack automix_track_from_analysis(const std::string& path,
                                             const catalog::TrackAnalysisRow& row) {
  auto [artist, title] = split_artist_title_from_path(path);
  // deck_track_info needs artist and title, so it has to run before they are moved into the track
  // below.
  const auto info = deck_track_info(path, artist, title, row.duration_secs, &row);
  dj::AutomixTrack t;
  t.filepath = path;
  t.artist = std::move(artist);
  t.title = std::move(title);
  t.duration_secs = row.duration_secs;
  t.bpm = info->bpm;
  t.beat_anchor_secs = info->beat_anchor_secs;
  t.beat_interval_secs = info->beat_interval_secs;
  t.key_camelot = info->key_camelot;
  // A blob that does not decode leaves rms empty, and automix_track_summary then falls back to its
  // fixed energy.
  if (auto strip = dj::waveform_from_blob(row.waveform_blob)) t.rms = std::move(strip->rms);
  t.bins_per_sec = static_cast<std::uint32_t>(row.waveform_bins_per_sec);
  const std::optional<double>& interval = info->beat_interval_secs;
  const auto& confidence = info->bpm_confidence;
  // The beat interval must be present and positive in either case. Beyond that a manual grid is
  // enough by itself, while a detected one needs confidence: 0.3 passes, 0.1 or no confidence at
  // all does not.
  t.grid_usable =
      interval && *interval > 0.0 && (info->grid_manual || (confidence && *confidence >= 0.18f));
  return t;
}

AutomixTrackSummary automix_track_summary(const dj::AutomixTrack& t) {
  AutomixTrackSummary s;
  s.filepath = t.filepath;
  s.title = t.title;
  s.artist = t.artist;
  s.duration_secs = t.duration_secs;
  s.bpm = t.bpm;
  s.key_camelot = t.key_camelot;
  s.grid_usable = t.grid_usable;
  // Dividing by 255 scales the mean, so 51 becomes 0.2. Without waveform data there is nothing to
  // average, and the track gets the midpoint 0.5.
  s.energy = t.rms.empty() ? 0.5f : dj::middle_half_mean(t.rms) / 255.0f;
  return s;
}

// Each path ends up in exactly one of the two lists, and only a file whose stamp cannot be read is
// skipped. A missing or unreadable analysis still yields a candidate.
std::pair<std::vector<dj::AutomixTrack>, std::vector<std::string>> read_automix_candidates(
    DjHostState& state, const fs::path& db_path, const std::vector<std::string>& paths) {
  std::map<std::string, std::pair<std::string, std::string>, std::less<>> names;
  // The playlist's names are an extra: when this read fails, the names taken from the paths stay
  // in use.
  if (auto rows = read_break_playlist(db_path)) {
    for (auto& row : *rows) names.emplace(row.filepath, std::make_pair(row.artist, row.title));
  }
  std::vector<dj::AutomixTrack> candidates;
  std::vector<std::string> skipped;
  // One connection serves the whole read: opening one prepares the schema, which costs more
  // than the lookups themselves on a long playlist.
  auto conn = open_catalog_connection(db_path);
  for (const auto& path : paths) {
    // Size and modification time are part of the cache lookup below, so the file is examined
    // first.
    auto stamp = file_stamp(path);
    if (!stamp) {
      logf("dj-automix", "skipping {}: {}", path, stamp.error());
      skipped.push_back(path);
      continue;
    }
    std::optional<catalog::TrackAnalysisRow> row;
    // Both failures leave row empty, so the path goes on like one that has no cached analysis.
    if (!conn) {
      logf("dj-automix", "analysis cache read failed for {}: {}", path, conn.error());
    } else if (auto cached = catalog::load_track_analysis(*conn, path, stamp->size, stamp->mtime);
               !cached) {
      logf("dj-automix", "analysis cache read failed for {}: {}", path, cached.error().message);
    } else {
      row = std::move(*cached);
    }
    dj::AutomixTrack track;
    if (row) {
      track = automix_track_from_analysis(path, *row);
    } else {
      // The candidate goes into this plan with just its names, whatever the worker finds later;
      // refresh_automix_track is the way a fresh analysis reaches a running set.
      spawn_analysis_worker(state, db_path, path);
      auto [artist, title] = split_artist_title_from_path(path);
      track.filepath = path;
      track.artist = std::move(artist);
      track.title = std::move(title);
      track.bins_per_sec = 0;
    }
    if (auto it = names.find(path); it != names.end()) {
      // Artist and title are replaced separately, so a row with a title but a blank artist keeps
      // the artist read from the path.
      if (!blank(it->second.first)) track.artist = it->second.first;
      if (!blank(it->second.second)) track.title = it->second.second;
    }
    candidates.push_back(std::move(track));
  }
  return {std::move(candidates), std::move(skipped)};
}

AutomixPlan build_automix_plan(DjHostState& state, const fs::path& db_path,
                               const std::vector<std::string>& paths,
                               const std::optional<std::string>& start, std::uint64_t seed,
                               std::optional<bool> allow_same_artist) {
  auto [candidates, skipped] = read_automix_candidates(state, db_path, paths);
  // A start that was skipped or is not among the paths leaves this empty, which is no error: the
  // order is then made without a fixed first track.
  std::optional<std::size_t> start_index;
  if (start) {
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      if (candidates[i].filepath == *start) {
        start_index = i;
        break;
      }
    }
  }
  AutomixPlan plan;
  dj::AutomixOrder order;
  if (!allow_same_artist) {
    // Candidates A, B, C, D with start C become C, D, A, B. Index 0 is already in front.
    if (start_index && *start_index > 0) {
      std::rotate(candidates.begin(),
                  candidates.begin() + static_cast<std::ptrdiff_t>(*start_index), candidates.end());
    }
    // The indices are made after the rotation because order.order refers to positions in
    // candidates as they now stand.
    std::vector<std::size_t> identity(candidates.size());
    for (std::size_t i = 0; i < identity.size(); ++i) identity[i] = i;
    order = dj::plan_transitions(candidates, std::move(identity));
  } else {
    // Here the candidates stay where they are and the planner gets the start as an index. The seed
    // is recorded in this branch alone, as the other one does not use it.
    order = dj::order_break_tracks(candidates, start_index, seed, *allow_same_artist);
    plan.seed = dj::seed_hex(seed);
  }
  // The queue comes first, since summaries and transitions are both read from it. at() throws on
  // an index outside the candidates instead of reading past them.
  for (std::size_t i : order.order) plan.queue.push_back(candidates.at(i));
  for (const auto& t : plan.queue) plan.tracks.push_back(automix_track_summary(t));
  // Transition i joins queue entries i and i + 1, so three tracks take at most two. Writing the
  // bound as i + 1 < size avoids the unsigned wrap that size - 1 would give on an empty queue.
  for (std::size_t i = 0; i < order.transitions.size() && i + 1 < plan.queue.size(); ++i) {
    const auto& t = order.transitions[i];
    plan.transitions.push_back(
        AutomixPlanTransition{plan.queue[i].filepath, plan.queue[i + 1].filepath, t.start_at_secs,
                              t.duration_secs, t.duration_beats, t.style, t.eq_bass_swap});
  }
  plan.skipped = std::move(skipped);
  return plan;
}

std::expected<AutomixPlan, std::string> plan_break_playlist(DjHostState& state,
                                                            const fs::path& db_path,
                                                            const std::optional<std::string>& start,
                                                            std::optional<std::uint64_t> seed,
                                                            bool allow_same_artist) {
  if (automix_runner_live(*state.automix_runner.lock())) {
    return std::unexpected(std::string("Stop Automix before re-planning the playlist"));
  }
  auto paths = break_playlist_paths(db_path);
  if (!paths) return std::unexpected(paths.error());
  const std::uint64_t s = seed ? *seed : dj::draw_seed();
  AutomixPlan plan = build_automix_plan(state, db_path, *paths, start, s, allow_same_artist);
  // With nothing to play, the stored playlist and the undo order stay untouched, and plan.skipped
  // still tells which files failed.
  if (plan.queue.empty()) return plan;
  std::vector<std::string> order;
  for (const auto& t : plan.queue) order.push_back(t.filepath);
  // The undo order is replaced only after the new order is saved, so a failed write keeps the
  // earlier one.
  if (auto written = reorder_break_playlist(state, db_path, order); !written) {
    return std::unexpected(written.error());
  }
  *state.automix_undo_order.lock() = std::move(*paths);
  return plan;
}

// Works on the full rows, repeats included. Rows A, B, A, C with paths C, A become C, A, B, A.
std::expected<void, std::string> reorder_break_playlist(DjHostState& state, const fs::path& db_path,
                                                        const std::vector<std::string>& paths) {
  auto conn = open_catalog_connection(db_path);
  if (!conn) return std::unexpected(conn.error());
  auto rows = catalog::load_deck_playlist(*conn, 0);
  if (!rows) return std::unexpected(rows.error().message);
  std::vector<catalog::DeckTrack> rest = std::move(*rows);
  std::vector<catalog::DeckTrack> ordered;
  for (const auto& path : paths) {
    auto it = std::find_if(rest.begin(), rest.end(),
                           [&](const catalog::DeckTrack& r) { return r.filepath == path; });
    // A path whose rows are used up or gone is passed over, so a playlist changed since planning
    // is no error.
    if (it == rest.end()) continue;
    ordered.push_back(std::move(*it));
    rest.erase(it);
  }
  // Repeats and files the plan skipped end up here, so reordering loses no row.
  for (auto& r : rest) ordered.push_back(std::move(r));
  if (auto saved = catalog::save_deck_playlist(*conn, 0, ordered); !saved) {
    return std::unexpected(saved.error().message);
  }
  // Sent after the save has succeeded, so listeners that read the playlist again find the new
  // order.
  dj::playlists::emit_deck_playlist_updated(&state.events(), 0);
  return {};
}

bool read_allow_same_artist(DbStateCell& db) {
  auto value = read_device_setting(db, kAllowSameArtistKey);
  if (!value) return false;
  if (*value == "1") return true;
  // Surrounding blanks are not trimmed: " true" has five characters and counts as false, as does a
  // missing setting.
  if (value->size() != 4) return false;
  std::string lower = *value;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower == "true";
}

}  // namespace orv::app
