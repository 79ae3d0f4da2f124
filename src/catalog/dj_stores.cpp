/*
 * Stores and reads the DJ data kept per file path: analysis results, deck playlists, cue points
 * and identification rows. Each database function binds its values to one or more statements and
 * runs them inside sql::catching, which turns a failure into the returned CatalogError. Writes
 * that take several steps, or must not interleave with another connection's, also run in a
 * transaction. The deck functions share one reader and one writer, so that saving and editing
 * treat locked names alike.
 */
#include "catalog/dj_stores.hpp"

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "catalog/sql.hpp"
#include "core/json/record.hpp"

namespace orv::catalog {
namespace {

// The reverse of track_id_status_text, so the two must change together. The match is exact:
// "Identified" with a capital throws instead of being read as an error status.
TrackIdStatus status_or_throw(std::string_view text) {
  if (text == "identified") return TrackIdStatus::Identified;
  if (text == "no_match") return TrackIdStatus::NoMatch;
  if (text == "error") return TrackIdStatus::Error;
  sql::fail_db(fmt::format("unknown track_id status: {}", text));
}

}  // namespace

// The pointer only selects the overload by type and is never read. The record is built on the
// first call and reused; the order of the field calls is the order of the array form.
const json::Record& json_record(const DeckTrack*) {
  static const json::Record r = json::record<DeckTrack>("DeckTrack")
                                    .field("filepath", &DeckTrack::filepath)
                                    .field("artist", &DeckTrack::artist)
                                    .field("title", &DeckTrack::title)
                                    .field("format", &DeckTrack::format);
  return r;
}

void to_json(nlohmann::ordered_json& j, const DeckTrack& t) {
  j = nlohmann::ordered_json::object();
  j["filepath"] = t.filepath;
  j["artist"] = t.artist;
  j["title"] = t.title;
  j["format"] = t.format;
}

std::string_view track_id_status_text(TrackIdStatus status) {
  switch (status) {
    case TrackIdStatus::Identified:
      return "identified";
    case TrackIdStatus::NoMatch:
      return "no_match";
    // Leaves the switch for the final return, which also gives a value outside the enum a text.
    case TrackIdStatus::Error:
      break;
  }
  return "error";
}

std::string format_plain_decimal(double value) {
  // Handled before to_chars so that a NaN has one spelling whatever its sign bit.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Fixed notation writes out every zero: the largest double takes 309 digits, and the smallest
  // ones need a little over 320 characters after the point, so 400 is enough and the result needs
  // no error check.
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

std::expected<std::optional<TrackAnalysisRow>, CatalogError> load_track_analysis(
    Connection& db, std::string_view filepath, std::int64_t file_size, std::int64_t mtime) {
  return sql::catching([&]() -> std::optional<TrackAnalysisRow> {
    SQLite::Statement st(db,
                         "SELECT filepath, file_size, mtime, analysis_version, duration_secs, "
                         "bpm, bpm_confidence, beat_anchor_secs, beat_interval_secs, "
                         "waveform_bins_per_sec, waveform_blob, key_camelot, key_confidence, "
                         "manual_anchor_secs, manual_interval_secs FROM track_analysis "
                         "WHERE filepath = ?");
    sql::bind(st, 1, filepath);
    if (!st.executeStep()) return std::nullopt;
    TrackAnalysisRow r;
    r.filepath = sql::get_text(st, 0);
    r.file_size = sql::get_int(st, 1);
    r.mtime = sql::get_int(st, 2);
    r.analysis_version = sql::get_int32(st, 3);
    r.duration_secs = sql::get_real(st, 4);
    r.bpm = sql::get_opt_real(st, 5);
    r.bpm_confidence = sql::get_opt_real(st, 6);
    r.beat_anchor_secs = sql::get_opt_real(st, 7);
    r.beat_interval_secs = sql::get_opt_real(st, 8);
    r.waveform_bins_per_sec = sql::get_int(st, 9);
    r.waveform_blob = sql::get_blob(st, 10);
    r.key_camelot = sql::get_opt_text(st, 11);
    r.key_confidence = sql::get_opt_real(st, 12);
    r.manual_anchor_secs = sql::get_opt_real(st, 13);
    r.manual_interval_secs = sql::get_opt_real(st, 14);
    // Any difference in size or mtime makes the row stale, an older mtime included. With the
    // current version 8, a row of version 7 is refused and one of version 9 accepted. The stale
    // row stays in the table, and the caller sees the same empty result as for a file never
    // analysed.
    if (r.file_size != file_size || r.mtime != mtime || r.analysis_version < kAnalysisVersion)
      return std::nullopt;
    return r;
  });
}

// Uses an upsert because replacing the row would drop the columns not listed. The manual grid
// columns are left out of both lists for that reason, so values in the row's manual fields are
// ignored here; set_manual_grid is what writes them.
std::expected<void, CatalogError> save_track_analysis(Connection& db, const TrackAnalysisRow& r) {
  return sql::catching([&] {
    sql::transaction(db, [&] {
      SQLite::Statement st(db, R"sql(
INSERT INTO track_analysis (filepath, file_size, mtime, analysis_version, duration_secs, bpm,
  bpm_confidence, beat_anchor_secs, beat_interval_secs, waveform_bins_per_sec, waveform_blob,
  key_camelot, key_confidence)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)
ON CONFLICT(filepath) DO UPDATE SET
  file_size = excluded.file_size,
  mtime = excluded.mtime,
  analysis_version = excluded.analysis_version,
  duration_secs = excluded.duration_secs,
  bpm = excluded.bpm,
  bpm_confidence = excluded.bpm_confidence,
  beat_anchor_secs = excluded.beat_anchor_secs,
  beat_interval_secs = excluded.beat_interval_secs,
  waveform_bins_per_sec = excluded.waveform_bins_per_sec,
  waveform_blob = excluded.waveform_blob,
  key_camelot = excluded.key_camelot,
  key_confidence = excluded.key_confidence,
  analyzed_at = datetime('now')
)sql");
      // Fills parameters 1 to 10 in the order of the column list; the blob and the two key columns
      // follow by number.
      sql::bind_all(st, r.filepath, r.file_size, r.mtime,
                    static_cast<std::int64_t>(r.analysis_version), r.duration_secs, r.bpm,
                    r.bpm_confidence, r.beat_anchor_secs, r.beat_interval_secs,
                    r.waveform_bins_per_sec);
      // A blob, even an empty one, never binds as NULL (the column is NOT NULL).
      static const std::uint8_t kEmpty = 0;
      st.bind(11, r.waveform_blob.empty() ? &kEmpty : r.waveform_blob.data(),
              static_cast<int>(r.waveform_blob.size()));
      sql::bind(st, 12, r.key_camelot);
      sql::bind(st, 13, r.key_confidence);
      st.exec();
    });
  });
}

std::expected<bool, CatalogError> set_manual_grid(Connection& db, std::string_view filepath,
                                                  const std::optional<ManualGrid>& grid) {
  if (grid) {
    const double a = grid->anchor_secs, i = grid->interval_secs;
    // The finite tests also reject NaN, which would slip through !(a < 0.0) alone. Anchor 0 with
    // interval 0.5 passes; interval 0 is refused before the database is touched.
    const bool ok = std::isfinite(a) && !(a < 0.0) && std::isfinite(i) && i > 0.0;
    if (!ok)
      return std::unexpected(
          CatalogError::io(fmt::format("invalid manual grid: anchor {}, interval {}",
                                       format_plain_decimal(a), format_plain_decimal(i))));
  }
  return sql::catching([&] {
    SQLite::Statement st(db,
                         "UPDATE track_analysis SET manual_anchor_secs = ?2, "
                         "manual_interval_secs = ?3 WHERE filepath = ?1");
    sql::bind(st, 1, filepath);
    if (grid) {
      st.bind(2, grid->anchor_secs);
      st.bind(3, grid->interval_secs);
    } else {
      // A bind without a value sets NULL, so anchor and interval are cleared together and no half
      // grid remains.
      st.bind(2);
      st.bind(3);
    }
    // SQLite counts a matched row as changed even when the values are the same, so storing the
    // same grid twice still returns true.
    return st.exec() > 0;
  });
}

std::expected<std::pair<std::optional<double>, std::optional<std::string>>, CatalogError>
lookup_bpm_key(Connection& db, std::string_view filepath) {
  return sql::catching([&] {
    std::pair<std::optional<double>, std::optional<std::string>> out;
    SQLite::Statement st(db, "SELECT bpm, key_camelot FROM track_analysis WHERE filepath = ?1");
    sql::bind(st, 1, filepath);
    // A row whose two columns are NULL gives the same result as no row, so callers cannot tell
    // these cases apart.
    if (st.executeStep()) {
      out.first = sql::get_opt_real(st, 0);
      out.second = sql::get_opt_text(st, 1);
    }
    return out;
  });
}

namespace {

// Opens no transaction itself, so edit_deck_playlist can call it inside its own and read the same
// state it then overwrites.
std::vector<DeckTrack> read_deck_rows(Connection& db, std::int64_t deck) {
  SQLite::Statement st(db,
                       "SELECT filepath, artist, title, format FROM deck_playlists "
                       "WHERE deck = ? ORDER BY sort_order");
  sql::bind(st, 1, deck);
  std::vector<DeckTrack> out;
  while (st.executeStep())
    out.push_back(
        {sql::get_text(st, 0), sql::get_text(st, 1), sql::get_text(st, 2), sql::get_text(st, 3)});
  return out;
}

// Inside the caller's transaction: the deck's rows replaced by `tracks`, locked names kept.
void write_deck_rows(Connection& db, std::int64_t deck_id, const std::vector<DeckTrack>& tracks) {
  // Must be filled before the DELETE below, which removes the rows that hold the locked names. If
  // a file is locked twice in the deck, emplace keeps the names of the first row read.
  std::unordered_map<std::string, std::pair<std::string, std::string>> locked;
  {
    SQLite::Statement st(db,
                         "SELECT filepath, artist, title FROM deck_playlists "
                         "WHERE deck = ? AND meta_locked = 1");
    sql::bind(st, 1, deck_id);
    while (st.executeStep())
      locked.emplace(sql::get_text(st, 0), std::pair(sql::get_text(st, 1), sql::get_text(st, 2)));
  }
  // A locked file that is not in the new list loses its lock here along with its row; added again
  // later, it starts unlocked with the names it is given.
  sql::execute(db, "DELETE FROM deck_playlists WHERE deck = ?", deck_id);
  SQLite::Statement ins(db,
                        "INSERT INTO deck_playlists (deck, filepath, artist, title, format, "
                        "sort_order, meta_locked) VALUES (?, ?, ?, ?, ?, ?, ?)");
  // Positions are numbered afresh from 0 in list order, so removals leave no gaps.
  std::int64_t order = 0;
  for (const auto& t : tracks) {
    const auto it = locked.find(t.filepath);
    const bool is_locked = it != locked.end();
    // For a locked file the stored artist and title win over those in the list, and the new row is
    // marked locked again so that the next save keeps them too. The format comes from the list in
    // either case.
    sql::bind_all(ins, deck_id, t.filepath, is_locked ? it->second.first : t.artist,
                  is_locked ? it->second.second : t.title, t.format, order++,
                  static_cast<std::int64_t>(is_locked ? 1 : 0));
    ins.exec();
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
    // second track would fail without this.
    ins.reset();
  }
}

}  // namespace

// A deck without rows gives an empty list, not an error.
std::expected<std::vector<DeckTrack>, CatalogError> load_deck_playlist(Connection& db,
                                                                       std::uint8_t deck) {
  return sql::catching([&] { return read_deck_rows(db, static_cast<std::int64_t>(deck)); });
}

std::expected<void, CatalogError> save_deck_playlist(Connection& db, std::uint8_t deck,
                                                     const std::vector<DeckTrack>& tracks) {
  const auto deck_id = static_cast<std::int64_t>(deck);
  // The immediate start takes the write lock before the locked names are read, so no other
  // connection can lock or rename a track between that read and the DELETE.
  return sql::catching([&] {
    sql::transaction(
        db, [&] { write_deck_rows(db, deck_id, tracks); }, "BEGIN IMMEDIATE");
  });
}

// The change callback runs while the write lock is held, so other writers wait for it and may run
// into their busy timeout; keep it short. It must not call save_deck_playlist or anything else
// that begins a transaction on the same connection, since SQLite does not nest BEGIN.
std::expected<void, CatalogError> edit_deck_playlist(
    Connection& db, std::uint8_t deck, const std::function<void(std::vector<DeckTrack>&)>& change) {
  const auto deck_id = static_cast<std::int64_t>(deck);
  return sql::catching([&] {
    sql::transaction(
        db,
        [&] {
          std::vector<DeckTrack> tracks = read_deck_rows(db, deck_id);
          change(tracks);
          write_deck_rows(db, deck_id, tracks);
        },
        "BEGIN IMMEDIATE");
  });
}

// Only filled slots are returned: cues in slots 0 and 3 give two entries, so use the slot field
// and not the position in the vector.
std::expected<std::vector<CueRow>, CatalogError> load_cue_points(Connection& db,
                                                                 std::string_view filepath) {
  return sql::catching([&] {
    SQLite::Statement st(db,
                         "SELECT slot, position_secs, label FROM cue_points WHERE filepath = ? "
                         "ORDER BY slot");
    sql::bind(st, 1, filepath);
    std::vector<CueRow> out;
    while (st.executeStep())
      out.push_back({sql::get_int(st, 0), sql::get_real(st, 1), sql::get_text(st, 2)});
    return out;
  });
}

std::expected<void, CatalogError> save_cue_point(Connection& db, std::string_view filepath,
                                                 std::int64_t slot, double position_secs,
                                                 std::string_view label) {
  // REPLACE deletes the old row and inserts a new one, unlike the upsert in save_track_analysis. A
  // column added to the table but not listed here would fall back to its default on each save.
  return sql::catching([&] {
    SQLite::Statement st(
        db,
        "INSERT OR REPLACE INTO cue_points (filepath, slot, position_secs, label)\n"
        "         VALUES (?1, ?2, ?3, ?4)");
    sql::bind(st, 1, filepath);
    sql::bind(st, 2, slot);
    sql::bind(st, 3, position_secs);
    sql::bind(st, 4, label);
    st.exec();
  });
}

std::expected<void, CatalogError> delete_cue_point(Connection& db, std::string_view filepath,
                                                   std::int64_t slot) {
  // The count of deleted rows is dropped, so the caller does not learn whether the slot held a
  // cue.
  return sql::catching([&] {
    SQLite::Statement st(db, "DELETE FROM cue_points WHERE filepath = ?1 AND slot = ?2");
    sql::bind(st, 1, filepath);
    sql::bind(st, 2, slot);
    st.exec();
  });
}

// Reads the row the statement stands on and does not step it. Indexes start at 2 because the query
// puts two other columns first, so a column added before them shifts every index here. NULL is
// accepted just in the columns read with the opt readers; an unknown status text fails the row.
std::expected<TrackIdRow, CatalogError> map_track_id_row(SQLite::Statement& row) {
  return sql::catching([&] {
    const std::string status = sql::get_text(row, 12);
    TrackIdRow r;
    r.filepath = sql::get_text(row, 2);
    r.file_size = sql::get_int(row, 3);
    r.mtime = sql::get_int(row, 4);
    r.fingerprint_b64 = sql::get_opt_text(row, 5);
    r.acoustid_id = sql::get_opt_text(row, 6);
    r.recording_mbid = sql::get_opt_text(row, 7);
    r.id_artist = sql::get_opt_text(row, 8);
    r.id_title = sql::get_opt_text(row, 9);
    r.id_year = sql::get_opt_int32(row, 10);
    r.score = sql::get_opt_real(row, 11);
    r.status = status_or_throw(status);
    return r;
  });
}

}  // namespace orv::catalog
