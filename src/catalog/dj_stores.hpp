#pragma once
// The DJ side's per-file stores in the catalog file, all keyed by absolute path: the analysis
// cache, the deck playlists, cue points and acoustic identification results.
#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalog/connection.hpp"
#include "catalog/error.hpp"

namespace SQLite {
class Statement;
}
namespace orv::json {
class Record;
}

namespace orv::catalog {

// Rows written by older analysers read as stale.
inline constexpr std::int32_t kAnalysisVersion = 8;

struct TrackAnalysisRow {
  std::string filepath;
  std::int64_t file_size = 0;
  std::int64_t mtime = 0;  // whole seconds since 1970 (0 for earlier times)
  std::int32_t analysis_version = 0;
  double duration_secs = 0;
  std::optional<double> bpm;
  std::optional<double> bpm_confidence;
  std::optional<double> beat_anchor_secs;
  std::optional<double> beat_interval_secs;
  std::int64_t waveform_bins_per_sec = 0;
  std::vector<std::uint8_t> waveform_blob;  // opaque here
  std::optional<std::string> key_camelot;
  std::optional<double> key_confidence;
  std::optional<double> manual_anchor_secs;
  std::optional<double> manual_interval_secs;

  bool operator==(const TrackAnalysisRow&) const = default;
};

struct ManualGrid {
  double anchor_secs = 0;
  double interval_secs = 0;
};

// Deck 0 is deck A, 1 deck B.
struct DeckTrack {
  std::string filepath;
  std::string artist;
  std::string title;
  std::string format;

  bool operator==(const DeckTrack&) const = default;
};
void to_json(nlohmann::ordered_json& j, const DeckTrack& track);
// As a command argument: an object with the four keys (others ignored), or an array of the four
// texts in field order.
const json::Record& json_record(const DeckTrack*);

struct CueRow {
  std::int64_t slot = 0;
  double position_secs = 0;
  std::string label;

  bool operator==(const CueRow&) const = default;
};

enum class TrackIdStatus { Identified, NoMatch, Error };
std::string_view track_id_status_text(TrackIdStatus status);

struct TrackIdRow {
  std::string filepath;
  std::int64_t file_size = 0;
  std::int64_t mtime = 0;
  std::optional<std::string> fingerprint_b64;
  std::optional<std::string> acoustid_id;
  std::optional<std::string> recording_mbid;
  std::optional<std::string> id_artist;
  std::optional<std::string> id_title;
  std::optional<std::int32_t> id_year;
  std::optional<double> score;
  TrackIdStatus status = TrackIdStatus::Error;

  bool operator==(const TrackIdRow&) const = default;
};

// The cached analysis when it still describes the file (same size and mtime, current version).
std::expected<std::optional<TrackAnalysisRow>, CatalogError> load_track_analysis(
    Connection& db, std::string_view filepath, std::int64_t file_size, std::int64_t mtime);
// Inserts or overwrites the analysis of row.filepath; a grid set by hand survives.
std::expected<void, CatalogError> save_track_analysis(Connection& db, const TrackAnalysisRow& row);
// Sets (or with none, clears) the hand-set grid; false when the file has no analysis row.
// A grid needs a finite anchor >= 0 and a finite interval > 0.
std::expected<bool, CatalogError> set_manual_grid(Connection& db, std::string_view filepath,
                                                  const std::optional<ManualGrid>& grid);
// Stored bpm and key, without a freshness test; both absent without a row.
std::expected<std::pair<std::optional<double>, std::optional<std::string>>, CatalogError>
lookup_bpm_key(Connection& db, std::string_view filepath);

std::expected<std::vector<DeckTrack>, CatalogError> load_deck_playlist(Connection& db,
                                                                       std::uint8_t deck);
// Replaces the deck's playlist; files whose artist and title identification locked keep them.
// One write transaction, like `edit_deck_playlist`.
std::expected<void, CatalogError> save_deck_playlist(Connection& db, std::uint8_t deck,
                                                     const std::vector<DeckTrack>& tracks);
// Reads the deck's playlist, lets `change` edit it, and writes the result back as
// `save_deck_playlist` does, all in one write transaction ("BEGIN IMMEDIATE"): edits of one deck
// from any connection follow one another and none loses another's change. The list is written
// back even when `change` leaves it as it was. On failure the stored playlist is as before.
std::expected<void, CatalogError> edit_deck_playlist(
    Connection& db, std::uint8_t deck, const std::function<void(std::vector<DeckTrack>&)>& change);

std::expected<std::vector<CueRow>, CatalogError> load_cue_points(Connection& db,
                                                                 std::string_view filepath);
// Stores a cue in the slot (0..3) of the file, replacing whatever the slot held, label included.
std::expected<void, CatalogError> save_cue_point(Connection& db, std::string_view filepath,
                                                 std::int64_t slot, double position_secs,
                                                 std::string_view label);
// Empties the slot; an empty slot stays empty without an error.
std::expected<void, CatalogError> delete_cue_point(Connection& db, std::string_view filepath,
                                                   std::int64_t slot);

// Reads columns 2..12 of the identification query (track_id's columns after the playlist path
// and the has-row flag); a column that does not convert fails the caller's query.
std::expected<TrackIdRow, CatalogError> map_track_id_row(SQLite::Statement& row);

// Plain decimal with the fewest digits that read back the same: 1.5, 0, -0, NaN, inf, -inf.
std::string format_plain_decimal(double value);

}  // namespace orv::catalog
