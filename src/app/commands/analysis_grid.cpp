// The manual beat grid: the operator taps along with a playing deck, and from the fourth tap of
// a series on every tap fits a grid that is stored as the file's manual grid and handed to the
// decks that hold the file. Clearing brings the detected grid back.
#include <fmt/format.h>

#include "app/commands/dj_parts.hpp"
#include "app/dj/analysis_worker.hpp"
#include "app/dj/automix_host.hpp"
#include "app/dj/dj_host.hpp"
#include "app/dj/track_info.hpp"
#include "core/log.hpp"
#include "dj/analysis/tap_grid.hpp"
#include "dj/engine/snapshot.hpp"

namespace orv::app {

namespace {

using nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// `taps` is given even without a grid, so the interface can count up to the first fit. An interval
// of 0.5 seconds is shown as 120 bpm; the interval must not be zero.
ordered_json tap_result(std::size_t taps, const std::optional<dj::TapGrid>& grid) {
  ordered_json j;
  j["taps"] = taps;
  if (grid) {
    ordered_json g;
    g["anchor_secs"] = grid->anchor_secs;
    g["interval_secs"] = grid->interval_secs;
    g["bpm"] = static_cast<float>(60.0 / grid->interval_secs);
    g["manual"] = true;
    j["grid"] = g;
  } else {
    j["grid"] = nullptr;
  }
  return j;
}

// A copy of the series as it stood at one tap, so the fit can run on a worker without holding the
// deck's lock while further taps arrive. `seq` tells which of several fits is the newer, and
// `track` keeps the track's details alive even if the deck loads another file.
struct Tap {
  std::string filepath;
  std::vector<double> positions;
  std::uint64_t seq = 0;
  std::shared_ptr<const dj::DeckTrackInfo> track;
};

// Registers one tap in the deck's series.
Tap register_tap(DjHostState& state, std::uint8_t deck,
                 std::shared_ptr<const dj::DeckTrackInfo> track, double position,
                 Clock::time_point now) {
  // Held to the end of the function, so two taps arriving together are added one after the other
  // and get different numbers.
  auto taps = state.deck_taps.lock();
  DeckTapState& s = (*taps)[deck];
  // A series starts over when the deck holds another file, when the operator paused for more than
  // two seconds, or when the position did not advance, as after a jump back. The positions in a
  // series are therefore strictly increasing.
  const bool other_file = s.filepath != track->source_key;
  // `now` was read before the lock was taken, so it can be earlier than the last tap recorded by a
  // concurrent call; the first comparison keeps that from counting as a pause.
  const bool paused =
      s.last_tap && now > *s.last_tap && now - *s.last_tap > std::chrono::seconds(2);
  const bool not_after = !s.positions.empty() && s.positions.back() >= position;
  if (other_file || paused || not_after) {
    s.positions.clear();
    s.filepath = track->source_key;
  }
  s.last_tap = now;
  // Never set back, not even when the series starts over: fits from an old series must stay older
  // than those of the new one.
  s.seq += 1;
  s.positions.push_back(position);
  // Only the newest kMaxTaps positions are kept; with one too many, the single oldest is erased.
  if (s.positions.size() > dj::kMaxTaps) {
    s.positions.erase(s.positions.begin(),
                      s.positions.end() - static_cast<std::ptrdiff_t>(dj::kMaxTaps));
  }
  return Tap{s.filepath, s.positions, s.seq, std::move(track)};
}

// Fits the grid, then stores it and hands it to the decks, unless a newer tap or a clear has got
// there first.
Result fit_and_apply(DjHostState& state, std::uint8_t deck, const Tap& tap) {
  auto conn = open_catalog_connection(catalog_db_path(state));
  if (!conn) return std::unexpected(conn.error());
  // The detected beat interval is only a help for the fit. If the file, the row or either half of
  // the detected grid is missing, it stays empty and the taps are fitted alone.
  std::optional<double> detected;
  if (auto stamp = file_stamp(tap.filepath)) {
    auto row = catalog::load_track_analysis(*conn, tap.filepath, stamp->size, stamp->mtime);
    if (row) {
      const auto& found = *row;
      if (found && found->beat_anchor_secs && found->beat_interval_secs)
        detected = found->beat_interval_secs;
    }
  }
  const std::optional<dj::TapGrid> grid = dj::fit_tap_grid(tap.positions, detected);
  // Without a fit the applied number stays as it was, and the grid in use is left alone.
  if (!grid) return tap_result(tap.positions.size(), std::nullopt);

  // The lock is kept through the store and the push, so two fits for one deck cannot mix their
  // writes. If tap 6 finishes before tap 5, the number is already 6 and tap 5 returns its own grid
  // without storing it.
  auto applied = state.applied_tap_seq[deck].lock();
  if (*applied >= tap.seq) return tap_result(tap.positions.size(), grid);
  *applied = tap.seq;
  // Neither a failed write nor a missing analysis row stops the grid from reaching the decks; it
  // is then simply not kept in the catalog.
  auto stored = catalog::set_manual_grid(
      *conn, tap.filepath, catalog::ManualGrid{grid->anchor_secs, grid->interval_secs});
  if (!stored) {
    logf("dj", "manual grid write failed for {}: {}", tap.filepath, stored.error().message);
  } else if (!*stored) {
    logf("dj", "manual grid not persisted for {}: no analysis row", tap.filepath);
  }
  // The track's details are shared and const, so a new object is built: descriptive fields from
  // the tapped track, tempo and grid from the fit. The confidence is full because the grid is the
  // operator's own.
  auto info = std::make_shared<dj::DeckTrackInfo>();
  info->source_key = tap.track->source_key;
  info->title = tap.track->title;
  info->artist = tap.track->artist;
  info->duration_secs = tap.track->duration_secs;
  info->key_camelot = tap.track->key_camelot;
  info->bpm = static_cast<float>(60.0 / grid->interval_secs);
  info->bpm_confidence = 1.0f;
  info->beat_anchor_secs = grid->anchor_secs;
  info->beat_interval_secs = grid->interval_secs;
  info->grid_manual = true;
  push_analysis_to_decks(state, tap.filepath, info);
  return tap_result(tap.positions.size(), grid);
}

Result clear_grid(DjHostState& state, std::uint8_t deck) {
  std::optional<std::string> path = (*state.loaded_paths.lock())[deck];
  if (!path) return std::unexpected("No track loaded on this deck");
  auto conn = open_catalog_connection(catalog_db_path(state));
  if (!conn) return std::unexpected(conn.error());
  // The number of the last tap is taken under the same lock that empties the series, so it covers
  // every tap made before the clearing.
  std::uint64_t seq = 0;
  {
    auto taps = state.deck_taps.lock();
    DeckTapState& s = (*taps)[deck];
    s.positions.clear();
    s.filepath.clear();
    s.last_tap.reset();
    seq = s.seq;
  }
  {
    // A fit still running for an earlier tap neither stores nor pushes its grid now.
    auto applied = state.applied_tap_seq[deck].lock();
    // Raised, never lowered. With the last tap 7 and 5 applied it becomes 7: a late fit for tap 7
    // finds 7 >= 7 and gives up, while the next tap gets 8 and works as usual.
    if (*applied < seq) *applied = seq;
  }
  // Must follow the marking above. A fit that already held the lock has finished its write by now,
  // so this removes that grid too.
  if (auto cleared = catalog::set_manual_grid(*conn, *path, std::nullopt); !cleared) {
    return std::unexpected(cleared.error().message);
  }
  // Read after the clearing, so the row no longer carries the manual grid. If it cannot be read,
  // the decks still get details, built without a row.
  std::optional<catalog::TrackAnalysisRow> row;
  if (auto stamp = file_stamp(*path)) {
    if (auto cached = catalog::load_track_analysis(*conn, *path, stamp->size, stamp->mtime)) {
      row = std::move(*cached);
    }
  }
  auto [artist, title] = split_artist_title_from_path(*path);
  double duration = 0.0;
  if (row) {
    // Without a row, the engine's snapshot supplies the duration, but only if the deck still holds
    // this very file; otherwise it stays 0.
    duration = row->duration_secs;
  } else if (auto engine = state.engine.current(); engine && engine_is_running(*engine)) {
    const dj::EngineSnapshot snap = dj::engine_read_snapshot(*engine);
    const auto& track = snap.decks[deck].track;
    if (track && track->source_key == *path) duration = track->duration_secs;
  }
  auto info =
      deck_track_info(*path, std::move(artist), std::move(title), duration, row ? &*row : nullptr);
  push_analysis_to_decks(state, *path, info);
  emit_dj_analysis_ready(state, *path, *info);
  return nullptr;
}

}  // namespace

void register_dj_grid_commands(CommandRegistry& registry) {
  registry.task("dj_tap_beatgrid", "DJ tap task failed: {}", {"state"},
                [](CommandContext& c, DjHostState& state) -> Result {
                  const auto deck = c.arg<std::uint8_t>("deck");
                  if (deck > 1) return std::unexpected(invalid_deck_text(deck));
                  auto engine = dj_engine_handle(state);
                  if (!engine) return std::unexpected(engine.error());
                  // Track, state and position are all taken from this one snapshot, so the
                  // position belongs to the track it is recorded for.
                  const dj::EngineSnapshot snap = dj::engine_read_snapshot(**engine);
                  const dj::DeckSnapshot& d = snap.decks[deck];
                  if (!d.track || d.state != dj::DeckSnapshotState::Playing) {
                    return std::unexpected("Tap the beat while the deck is playing");
                  }
                  // The tap is registered before any blocking work, so its place in the series
                  // does not depend on when a worker becomes free.
                  const Tap tap = register_tap(state, deck, d.track, d.position_secs, Clock::now());
                  // The first three taps are only counted and touch no database.
                  if (tap.positions.size() < 4)
                    return tap_result(tap.positions.size(), std::nullopt);
                  return c.blocking([&]() -> Result { return fit_and_apply(state, deck, tap); });
                });

  registry.task("dj_clear_manual_grid", "DJ grid task failed: {}", {"state"},
                [](CommandContext& c, DjHostState& state) -> Result {
                  const auto deck = c.arg<std::uint8_t>("deck");
                  if (deck > 1) return std::unexpected(invalid_deck_text(deck));
                  return c.blocking([&]() -> Result { return clear_grid(state, deck); });
                });
}

}  // namespace orv::app
