/*
 * Tests the stores that keep data per file path: cached track analysis with its hand-set beat
 * grid, deck playlists, cue points and identification rows. Each test starts from the fixture's
 * freshly initialised catalog, so no rows carry over between tests. Rows go in through the save
 * functions, or through raw SQL where a state is wanted that those calls do not give, such as an
 * older analysis version or a locked title. They are then read back through the load functions,
 * with direct counts where the number of rows matters.
 */
#include "catalog/dj_stores.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "catalog_fixture.hpp"

namespace orv::catalog {
namespace {

using testing::CatalogTest;
using testing::q_int;

// Size 1000 and mtime 1700000000 are the values the lookups below ask for, so a miss comes only
// from the one argument or column that a test changes.
TrackAnalysisRow analysis(std::string path) {
  TrackAnalysisRow r;
  r.filepath = std::move(path);
  r.file_size = 1000;
  r.mtime = 1700000000;
  r.analysis_version = kAnalysisVersion;
  r.duration_secs = 180.5;
  r.bpm = 124.0;
  r.beat_anchor_secs = 0.25;
  // Seconds per beat follow from the tempo: 60 / 124 is about 0.484.
  r.beat_interval_secs = 60.0 / 124.0;
  r.waveform_bins_per_sec = 50;
  // The zero in the middle and the 255 show that the blob is stored by length and byte value,
  // since the whole row is compared after loading.
  r.waveform_blob = {1, 2, 3, 0, 255};
  r.key_camelot = "8A";
  return r;
}

// Path, size and mtime must match exactly, but the version is a lower bound: one below the current
// version is a miss, one above is still a hit. A miss is an empty optional inside a successful
// result, which is why value() comes before the check.
TEST_F(CatalogTest, AnalysisCountsOnlyWhileTheFileAndVersionMatch) {
  const auto row = analysis("/music/a.mp3");
  ASSERT_TRUE(save_track_analysis(*db, row));
  EXPECT_EQ(load_track_analysis(*db, "/music/a.mp3", 1000, 1700000000).value(), row);
  EXPECT_FALSE(load_track_analysis(*db, "/music/a.mp3", 1000, 1700000001).value());
  EXPECT_FALSE(load_track_analysis(*db, "/music/a.mp3", 1001, 1700000000).value());
  EXPECT_FALSE(load_track_analysis(*db, "/music/other.mp3", 1000, 1700000000).value());
  db->exec("UPDATE track_analysis SET analysis_version = " + std::to_string(kAnalysisVersion - 1));
  EXPECT_FALSE(load_track_analysis(*db, "/music/a.mp3", 1000, 1700000000).value());
  db->exec("UPDATE track_analysis SET analysis_version = " + std::to_string(kAnalysisVersion + 1));
  EXPECT_TRUE(load_track_analysis(*db, "/music/a.mp3", 1000, 1700000000).value());
  // The stale lookup answers bpm and key all the same.
  const auto [bpm, key] = lookup_bpm_key(*db, "/music/a.mp3").value();
  EXPECT_EQ(bpm, 124.0);
  EXPECT_EQ(key, "8A");
  // An unknown path gives a pair of empty values, not an error.
  const auto none = lookup_bpm_key(*db, "/music/none.mp3").value();
  EXPECT_FALSE(none.first || none.second);

  db->exec("UPDATE track_analysis SET file_size = 1000.5");  // stays a real despite the affinity
  // 1000.5 differs from 1000, yet this must not pass for an ordinary miss: a size that is not an
  // integer is reported as a database error.
  auto bad = load_track_analysis(*db, "/music/a.mp3", 1000, 1700000000);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, CatalogErrorKind::Database);
}

TEST_F(CatalogTest, ReanalysisKeepsAHandSetGrid) {
  ASSERT_TRUE(save_track_analysis(*db, analysis("/a.mp3")));
  // The inner bool tells whether a row existed to take the grid; the unknown path further down
  // answers false without being an error.
  EXPECT_TRUE(set_manual_grid(*db, "/a.mp3", ManualGrid{0.5, 0.48}).value());
  auto again = analysis("/a.mp3");
  again.bpm = 125.0;
  again.manual_anchor_secs = 99.0;  // ignored: analysis never writes the hand-set grid
  ASSERT_TRUE(save_track_analysis(*db, again));
  auto loaded = load_track_analysis(*db, "/a.mp3", 1000, 1700000000).value().value();
  EXPECT_EQ(loaded.bpm, 125.0);
  EXPECT_EQ(loaded.manual_anchor_secs, 0.5);
  EXPECT_EQ(loaded.manual_interval_secs, 0.48);
  // An empty grid clears anchor and interval together, so a row never keeps half a pair here.
  ASSERT_TRUE(set_manual_grid(*db, "/a.mp3", std::nullopt).value());
  loaded = load_track_analysis(*db, "/a.mp3", 1000, 1700000000).value().value();
  EXPECT_FALSE(loaded.manual_anchor_secs || loaded.manual_interval_secs);
  EXPECT_FALSE(set_manual_grid(*db, "/none.mp3", ManualGrid{0, 1}).value());
  // Still one row: the second save replaced the first, and the grid for the unknown path created
  // none.
  EXPECT_EQ(q_int(*db, "SELECT COUNT(*) FROM track_analysis"), 1);
}

// An anchor must be finite and not below zero, an interval finite and above zero. Negative zero
// passes as an anchor because it compares equal to zero.
TEST_F(CatalogTest, ManualGridRefusesUnusablePairs) {
  ASSERT_TRUE(save_track_analysis(*db, analysis("/a.mp3")));
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(set_manual_grid(*db, "/a.mp3", ManualGrid{0, 0.5}));
  EXPECT_TRUE(set_manual_grid(*db, "/a.mp3", ManualGrid{-0.0, 1e-9}));
  // The texts also pin how numbers are printed: whole values without a decimal point, NaN in this
  // spelling, and 1e21 written out in full instead of with an exponent.
  const std::pair<ManualGrid, const char*> refused[] = {
      {{1.5, 0}, "invalid manual grid: anchor 1.5, interval 0"},
      {{-0.001, 1}, "invalid manual grid: anchor -0.001, interval 1"},
      {{inf, 1}, "invalid manual grid: anchor inf, interval 1"},
      {{nan, 1}, "invalid manual grid: anchor NaN, interval 1"},
      {{2, -inf}, "invalid manual grid: anchor 2, interval -inf"},
      {{0, -0.5}, "invalid manual grid: anchor 0, interval -0.5"},
      {{1e21, nan}, "invalid manual grid: anchor 1000000000000000000000, interval NaN"},
  };
  for (const auto& [grid, text] : refused) {
    auto r = set_manual_grid(*db, "/a.mp3", grid);
    ASSERT_FALSE(r);
    EXPECT_EQ(display(r.error()), std::string("I/O error: ") + text);
  }
  // The last accepted pair is still stored, so none of the refusals touched the row.
  EXPECT_EQ(load_track_analysis(*db, "/a.mp3", 1000, 1700000000).value()->manual_interval_secs,
            1e-9);
}

TEST_F(CatalogTest, DeckPlaylistSaveKeepsIdentifiedTitlesAndIsAllOrNothing) {
  const DeckTrack x{"/m/x.mp3", "sent x", "sent x", "MP3"};
  const DeckTrack y{"/m/y.mp3", "Y artist", "Y title", "FLAC"};
  // Deck 1 holds the same path as deck 0, to show that paths are unique per deck only and that
  // saving one deck leaves the other alone.
  ASSERT_TRUE(save_deck_playlist(*db, 1, {y}));
  ASSERT_TRUE(save_deck_playlist(*db, 0, {y, x}));
  db->exec(
      "UPDATE deck_playlists SET artist = 'Found', title = 'Song', meta_locked = 1 "
      "WHERE deck = 0 AND filepath = '/m/x.mp3'");
  // The order is swapped and x is sent with its old texts. The locked row keeps 'Found' and
  // 'Song', and the lock follows the path from position 1 to position 0.
  ASSERT_TRUE(save_deck_playlist(*db, 0, {x, y}));
  const auto deck0 = load_deck_playlist(*db, 0).value();
  EXPECT_EQ(deck0, (std::vector<DeckTrack>{{"/m/x.mp3", "Found", "Song", "MP3"}, y}));
  EXPECT_EQ(q_int(*db, "SELECT meta_locked FROM deck_playlists WHERE deck = 0 AND sort_order = 0"),
            1);
  EXPECT_EQ(q_int(*db, "SELECT meta_locked FROM deck_playlists WHERE deck = 0 AND sort_order = 1"),
            0);
  EXPECT_EQ(load_deck_playlist(*db, 1).value(), std::vector<DeckTrack>{y});

  // A path given twice in one deck fails the save. The two earlier rows must survive, so clearing
  // the deck and filling it again have to succeed or fail as one.
  EXPECT_FALSE(save_deck_playlist(*db, 0, {y, y}));
  EXPECT_EQ(load_deck_playlist(*db, 0).value().size(), 2u);
  ASSERT_TRUE(save_deck_playlist(*db, 0, {}));
  EXPECT_TRUE(load_deck_playlist(*db, 0).value().empty());
  EXPECT_EQ(nlohmann::ordered_json(x).dump(),
            R"({"filepath":"/m/x.mp3","artist":"sent x","title":"sent x","format":"MP3"})");
}

// Slot 3 is inserted before slot 0, so the expected order can only come from sorting by slot.
TEST_F(CatalogTest, CuePointsComeBackBySlot) {
  db->exec(
      "INSERT INTO cue_points (filepath, slot, position_secs, label) VALUES "
      "('/a', 3, 30.5, 'drop'), ('/a', 0, 1, ''), ('/b', 1, 2, 'x')");
  EXPECT_EQ(load_cue_points(*db, "/a").value(),
            (std::vector<CueRow>{{0, 1.0, ""}, {3, 30.5, "drop"}}));
  EXPECT_TRUE(load_cue_points(*db, "/none").value().empty());
}

// Status text is matched with its case: 'identified' is known, 'Identified' is an error and not a
// fallback value.
TEST_F(CatalogTest, IdentificationRowsReadTheirStatusStrictly) {
  db->exec(
      "INSERT INTO track_id (filepath, file_size, mtime, id_artist, id_title, id_year, score, "
      "status) VALUES ('/a', 10, 20, 'Artist', 'Title', 1999, 0.93, 'identified'), "
      "('/b', 1, 2, NULL, NULL, NULL, NULL, 'Identified')");
  // Sorting by path makes '/a' the first step and the bad row '/b' the second.
  SQLite::Statement st(*db,
                       "SELECT ti.filepath, ti.filepath IS NOT NULL, ti.filepath, ti.file_size, "
                       "ti.mtime, ti.fingerprint_b64, ti.acoustid_id, ti.recording_mbid, "
                       "ti.id_artist, ti.id_title, ti.id_year, ti.score, ti.status "
                       "FROM track_id ti ORDER BY ti.filepath");
  ASSERT_TRUE(st.executeStep());
  auto row = map_track_id_row(st).value();
  EXPECT_EQ(row.id_title, "Title");
  EXPECT_EQ(row.id_year, 1999);
  EXPECT_EQ(row.status, TrackIdStatus::Identified);
  ASSERT_TRUE(st.executeStep());
  EXPECT_EQ(map_track_id_row(st).error().message, "unknown track_id status: Identified");
}

}  // namespace
}  // namespace orv::catalog
